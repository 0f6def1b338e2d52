// Byte lanes: the reader and the appender take text 16 bytes at a time, a lane, to find the
// bytes they must stop at and to copy the bytes between, instead of asking the C library
// several times per block and per line.
//
// Every byte either stream stops at (the line delimiter LF, CR, 0x1A, the zero byte that ends
// a text) lies below 0x20, and text has few such bytes. So a lane is searched for bytes below
// 0x20 alone, and the stream looks at the byte found to tell what it is. The search is word
// arithmetic on the lane's two 64-bit halves, which every target can do: where it has a
// 16-byte vector unit (SSE2 on x86-64, NEON on arm64) the compiler does it there; on the
// 32-bit ARM baseline, which has none, in pairs of 32-bit words. No target is asked for an
// instruction of its own, so one source serves all.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace support_pack::byte_lanes {

static_assert(std::endian::native == std::endian::little,
              "a lane's first byte is the lowest of its first word");

using lane = std::uint64_t __attribute__((vector_size(16)));
constexpr std::size_t lane_size = sizeof(lane);

inline lane load(const char* bytes) {
    lane l;
    std::memcpy(&l, bytes, lane_size);
    return l;
}

inline void store(char* to, lane l) { std::memcpy(to, &l, lane_size); }

// Sets the high bit of a byte of the result where the lane's byte is below 0x20. Every such
// byte is marked, but the borrow from one also marks the spaces right after it, within the same
// half, so a search looks at the byte it finds before it acts on it.
inline lane marks_below_0x20(lane l) {
    constexpr std::uint64_t ones = 0x0101010101010101;
    constexpr std::uint64_t high_bits = 0x8080808080808080;
    return (l - ones * 0x20) & ~l & high_bits;
}

// The place in the lane of the first marked byte, or lane_size when none is marked.
inline std::size_t first_mark(lane marks) {
    // Counted in the machine's words: on a 32-bit target a count of 64 bits would be a call
    // into the compiler's runtime library, which the Debian package's program would then need
    // beside libc6.
    const auto first_in = [](std::uint64_t word) -> std::size_t {
        if constexpr (sizeof(std::size_t) >= sizeof word) {
            return static_cast<std::size_t>(std::countr_zero(word)) / 8;
        } else {
            const auto low = static_cast<std::uint32_t>(word);
            if (low != 0) return static_cast<std::size_t>(std::countr_zero(low)) / 8;
            return 4 + static_cast<std::size_t>(std::countr_zero(static_cast<std::uint32_t>(word >> 32))) / 8;
        }
    };
    if (marks[0] != 0) return first_in(marks[0]);
    if (marks[1] != 0) return 8 + first_in(marks[1]);
    return lane_size;
}

// Copies `count` bytes, fewer than a lane, with at most two overlapping moves of a fixed
// size: a short copy that does not call the C library.
inline void copy_short(char* to, const char* from, std::size_t count) {
    const auto copy_ends = [&]<std::size_t size>() {
        char head[size];
        char tail[size];
        std::memcpy(head, from, size);
        std::memcpy(tail, from + count - size, size);
        std::memcpy(to, head, size);
        std::memcpy(to + count - size, tail, size);
    };
    if (count >= 8) {
        copy_ends.template operator()<8>();
    } else if (count >= 4) {
        copy_ends.template operator()<4>();
    } else if (count >= 2) {
        copy_ends.template operator()<2>();
    } else if (count == 1) {
        *to = *from;
    }
}

// Copies `count` bytes of any size: whole lanes, then the last lane's worth ending at the
// last byte, which may cover bytes already copied.
inline void copy(char* to, const char* from, std::size_t count) {
    if (count < lane_size) {
        copy_short(to, from, count);
        return;
    }
    const lane last = load(from + count - lane_size);
    for (std::size_t done = 0; done + lane_size < count; done += lane_size)
        store(to + done, load(from + done));
    store(to + count - lane_size, last);
}

// Copies bytes from `from` to `to` up to the first byte below 0x20 or `count` bytes, whichever
// comes first, and gives how many it copied. Reads whole lanes: the lane_size - 1 bytes after
// from[count - 1] must be readable, but none of them is copied or decides anything.
inline std::size_t copy_up_to_low_byte(char* to, const char* from, std::size_t count) {
    // whole lanes with no byte below 0x20, while more than a lane is left
    std::size_t done = 0;
    lane l = load(from);
    lane marks = marks_below_0x20(l);
    while ((marks[0] | marks[1]) == 0 && count - done > lane_size) {
        store(to + done, l);
        done += lane_size;
        l = load(from + done);
        marks = marks_below_0x20(l);
    }
    const std::size_t left = count - done;
    const std::size_t stop = first_mark(marks);
    const std::size_t taken = stop < left ? stop : left;
    if (taken == lane_size) {
        store(to + done, l);
    } else {
        copy_short(to + done, from + done, taken);
    }
    return done + taken;
}

// Clears the marks of the first `count` bytes of a lane (count at most lane_size).
inline lane clear_first(lane marks, std::size_t count) {
    if (count >= 8) {
        marks[0] = 0;
        marks[1] = count >= lane_size ? 0 : marks[1] & (~std::uint64_t{0} << (8 * (count - 8)));
    } else {
        marks[0] &= ~std::uint64_t{0} << (8 * count);
    }
    return marks;
}

// Clears the mark of the first marked byte of a lane that has one: the lowest bit set in the
// first word that has a bit set, since a mark is the high bit of its byte. The same as
// clear_first(marks, first_mark(marks) + 1), without the mask of all ones that a shift needs,
// which the copy loops would otherwise keep in a register for the whole loop.
inline lane clear_first_mark(lane marks) {
    if (marks[0] != 0) {
        marks[0] &= marks[0] - 1;
    } else {
        marks[1] &= marks[1] - 1;
    }
    return marks;
}

// Loads an aligned lane of a zero-terminated text for measure_text and copy_text, unchecked
// as they are: the compiler puts no function the address sanitizer checks inside one it does
// not, so their loads must be unchecked functions too, and loads, not copies, which could be
// calls to the C library's checked copy.
using aliasing_lane = std::uint64_t __attribute__((vector_size(16), may_alias));

__attribute__((no_sanitize("address"))) inline lane load_aligned(std::uintptr_t at) {
    return *reinterpret_cast<const aliasing_lane*>(at);
}

// What the appender needs to know of a zero-terminated text before it copies it.
struct text_extent {
    std::size_t length;  // bytes before the first zero byte
    bool has_lf;         // an LF among them
};

// Measures a zero-terminated text by reading the aligned lanes that hold its bytes. The first
// and the last of them may hold bytes before and after the text, which nothing here depends
// on: an aligned lane never crosses a page, so it can be read wherever one of its bytes can.
// This is the one read outside its object in the program, the way C libraries measure strings;
// the address sanitizer is told not to check it, since it would take it for an error.
__attribute__((no_sanitize("address"))) inline text_extent measure_text(const char* text) {
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(text);
    std::uintptr_t at = start - start % lane_size;
    lane marks = clear_first(marks_below_0x20(load_aligned(at)), start % lane_size);
    bool has_lf = false;
    for (;;) {
        while (marks[0] == 0 && marks[1] == 0) {
            at += lane_size;
            marks = marks_below_0x20(load_aligned(at));
        }
        const std::size_t place = first_mark(marks);
        const char byte = reinterpret_cast<const char*>(at)[place];
        if (byte == '\0') return {at + place - start, has_lf};
        has_lf = has_lf || byte == '\n';
        marks = clear_first_mark(marks);
    }
}

// Copies a zero-terminated text to `to` a lane at a time, reading lanes as measure_text does,
// while it may still fit in `room` bytes; gives its extent. A length above `room` means the
// text did not fit, and then `to` holds nothing of use. Writes whole lanes: up to lane_size
// bytes before `to`, which it puts back as they were, and up to lane_size bytes after the
// room, which must be there to be written.
__attribute__((no_sanitize("address"))) inline text_extent copy_text(char* to, const char* text,
                                                                     std::size_t room) {
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(text);
    const std::size_t skip = start % lane_size;
    std::uintptr_t at = start - skip;
    lane l = load_aligned(at);
    const lane before = load(to - lane_size);
    store(to - skip, l);
    store(to - lane_size, before);
    lane marks = clear_first(marks_below_0x20(l), skip);
    std::size_t copied = lane_size - skip;  // bytes of `to` written so far, from the text and after it
    bool has_lf = false;
    for (;;) {
        while (marks[0] == 0 && marks[1] == 0) {
            if (copied > room) return {copied, has_lf};
            at += lane_size;
            l = load_aligned(at);
            store(to + copied, l);
            copied += lane_size;
            marks = marks_below_0x20(l);
        }
        const std::size_t place = first_mark(marks);
        const char byte = reinterpret_cast<const char*>(at)[place];
        if (byte == '\0') return {at + place - start, has_lf};
        has_lf = has_lf || byte == '\n';
        marks = clear_first_mark(marks);
    }
}

}  // namespace support_pack::byte_lanes
