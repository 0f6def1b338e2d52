// The figure list's scan: one pass over its blocks, two lanes of 16 bytes at a time, that stops
// only at the bytes that matter here (LF, which ends a line, and the bytes past 0x7F, which
// tell the encoding) and compares each whole line with the appended lines by length before
// anything else.
#include "figure_list_scan.h"

#include <bit>
#include <cstring>

#include "byte_lanes.h"
#include "utf8.h"

namespace support_pack_check {

namespace {

namespace lanes = support_pack::byte_lanes;

constexpr std::uint64_t ones = 0x0101010101010101;
constexpr std::uint64_t high_bits = 0x8080808080808080;

// Marks every LF of the lane, and after an LF perhaps a 0x0B that the borrow reaches: the
// byte found is looked at before it is acted on. Marks every byte past 0x7F as well, while
// `past_ascii_bits` holds the high bits (0 once the encoding is settled).
inline lanes::lane marks_of(lanes::lane l, std::uint64_t past_ascii_bits) {
    const lanes::lane x = l ^ (ones * '\n');
    return ((x - ones) & ~x & high_bits) | (l & past_ascii_bits);
}

// One bit for each byte of a lane whose high bit is set in `marks`, in the order of the bytes:
// the high bits gathered by a multiplication, each half into 8 bits.
inline std::uint32_t bits_of(lanes::lane marks) {
    constexpr std::uint64_t gather = 0x0102040810204080;
    const auto low = static_cast<std::uint32_t>(((marks[0] >> 7) * gather) >> 56);
    const auto upper = static_cast<std::uint32_t>(((marks[1] >> 7) * gather) >> 56);
    return low | upper << 8;
}

}  // namespace

std::uint64_t line_probe(const char* bytes, std::size_t length) {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    if (length >= 8) {
        std::memcpy(&first, bytes, 8);
        std::memcpy(&last, bytes + length - 8, 8);
    } else {
        for (std::size_t i = 0; i < length; ++i)
            first |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    }
    return first ^ (last << 1 | last >> 63);
}

std::uint64_t line_hash(const char* bytes, std::size_t length) {
    constexpr std::uint64_t mix = 0x9fb21c651e98df25;
    std::uint64_t h = (length + 1) * 0x9e3779b97f4a7c15;
    std::size_t at = 0;
    for (; at + 8 <= length; at += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + at, 8);
        h = (h ^ word) * mix;
        h ^= h >> 29;
    }
    if (at < length) {
        std::uint64_t word = 0;
        for (std::size_t i = 0; at + i < length; ++i)
            word |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
        h = (h ^ word) * mix;
        h ^= h >> 29;
    }
    h *= mix;
    return h ^ (h >> 32);
}

void appended_lines::add(const char* bytes, std::size_t length) {
    const std::uint64_t hash = line_hash(bytes, length);
    if (count_ >= kept_lines) {
        rest_hash_ = rest_hash_ * rest_factor + hash;
        ++count_;
        return;
    }
    const std::size_t i = static_cast<std::size_t>(count_++);
    lines_[i] = {hash, line_probe(bytes, length), static_cast<std::uint32_t>(length)};
    const auto same = [&](std::size_t a, std::size_t b) {
        return lines_[a].length == lines_[b].length && lines_[a].hash == lines_[b].hash;
    };
    std::uint32_t k = i == 0 ? 0 : fallback_[i - 1];
    while (k > 0 && !same(k, i)) k = fallback_[k - 1];
    if (i > 0 && same(k, i)) ++k;
    fallback_[i] = k;
}

// The first run of the appended lines ends here, from the line `check_from_`: no line has to
// be looked at any longer.
void figure_list_scan::found() {
    found_at_ = check_from_;
    checking_ = false;
    matched_ = 0;
}

// A line longer than any appended one, its CR included: it equals none of them.
void figure_list_scan::take_too_long_line() {
    matched_ = 0;
    checking_ = false;
}

void figure_list_scan::take_line(const char* bytes, std::size_t length) {
    // A line installed by an earlier install ends with CR LF; one an editor saved may end
    // with LF alone.
    if (length > 0 && bytes[length - 1] == '\r') --length;
    const std::size_t kept = lines_.kept();
    if (found_at_ != 0 || kept == 0) return;
    bool hashed = false;
    std::uint64_t hash = 0;
    bool probed = false;
    std::uint64_t probe = 0;
    // By length, then by the bytes at both ends, and only then by the hash of all of them.
    const auto equals = [&](const appended_lines::line& line) {
        if (line.length != length) return false;
        if (!probed) {
            probe = line_probe(bytes, length);
            probed = true;
        }
        if (line.probe != probe) return false;
        if (!hashed) {
            hash = line_hash(bytes, length);
            hashed = true;
        }
        return line.hash == hash;
    };
    if (checking_) {
        if (length > appended_lines::longest_line) {
            checking_ = false;
        } else {
            hash = line_hash(bytes, length);
            hashed = true;
            check_hash_ = check_hash_ * appended_lines::rest_factor + hash;
            if (--check_left_ == 0) {
                checking_ = false;
                if (check_hash_ == lines_.rest_hash_) {
                    found();
                    return;
                }
            }
        }
    }
    while (matched_ > 0 && !equals(lines_.lines_[matched_])) matched_ = lines_.fallback_[matched_ - 1];
    if (equals(lines_.lines_[matched_])) ++matched_;
    if (matched_ < kept) return;
    const std::uint64_t from = line_ - kept + 1;
    if (lines_.count_ == kept) {
        check_from_ = from;
        found();
        return;
    }
    // The lines after the kept ones are compared as one hash. While one match is so checked,
    // another that begins inside it is not looked at: only a list whose first lines come round
    // again within the appended lines can have one.
    if (!checking_) {
        checking_ = true;
        check_from_ = from;
        check_hash_ = 0;
        check_left_ = lines_.count_ - kept;
    }
    matched_ = lines_.fallback_[kept - 1];
}

// The UTF-8 decoder's step, taken only at the bytes past 0x7F: a character still needs its next
// byte when the byte before this one was not its last.
void figure_list_scan::take_high(unsigned char byte, std::uint64_t offset) {
    if (utf8_.in_character() && offset != last_high_ + 1) {
        // A byte below 0x80, which the scan passes by, came before the one the character needs.
        encoding_ = figure_encoding::not_utf8;
        return;
    }
    if (!utf8_.in_character() && (encoding_ == figure_encoding::ascii || encoding_ == figure_encoding::empty))
        encoding_ = figure_encoding::utf8;
    last_high_ = offset;
    if (!utf8_.take(byte)) encoding_ = figure_encoding::not_utf8;
}

// The LF at `at` of the block ends the line being taken.
void figure_list_scan::line_ends_at(const char* block, std::size_t at) {
    // A character cut off by the LF: the LF is no continuation byte.
    if (!utf8_.end()) encoding_ = figure_encoding::not_utf8;
    if (line_in_block_) {
        take_line(block + line_start_, at - line_start_);
    } else if (!carry_too_long_ && carried_ + at <= carry_room) {
        std::memcpy(carry_ + carried_, block, at);
        take_line(carry_, carried_ + at);
    } else {
        take_too_long_line();
    }
    ++line_;
    line_in_block_ = true;
    line_start_ = at + 1;
    carried_ = 0;
    carry_too_long_ = false;
}

void figure_list_scan::feed(const char* bytes, std::size_t count) {
    if (count == 0) return;
    if (encoding_ == figure_encoding::empty) encoding_ = figure_encoding::ascii;
    line_start_ = 0;
    std::size_t at = 0;
    // The state the common line needs, in locals that stay in registers: read again after
    // each call that may change it, and written back before it.
    std::size_t line_start = 0;
    std::uint64_t line = line_;
    // A line of another length than wanted_length, or 1 more, is passed by at its LF.
    bool only_length_counts = false;
    std::size_t wanted_length = 0;
    std::uint64_t past_ascii_bits = 0;
    const auto read_state = [&] {
        line_start = line_start_;
        line = line_;
        only_length_counts = line_in_block_ && matched_ == 0 && !checking_ && !utf8_.in_character();
        wanted_length = length_looked_for();
        past_ascii_bits = encoding_ == figure_encoding::not_utf8 ? 0 : high_bits;
    };
    const auto write_state = [&] {
        line_start_ = line_start;
        line_ = line;
    };
    read_state();
    // Two whole lanes at a time; each byte found is told apart and acted on, then cleared from
    // the marks.
    constexpr std::size_t step = 2 * lanes::lane_size;
    for (; at + step <= count; at += step) {
        const std::uint32_t marks =
            bits_of(marks_of(lanes::load(bytes + at), past_ascii_bits)) |
            bits_of(marks_of(lanes::load(bytes + at + lanes::lane_size), past_ascii_bits)) << 16;
        for (std::uint32_t found = marks; found != 0; found &= found - 1) {
            const std::size_t place = at + static_cast<std::size_t>(std::countr_zero(found));
            const auto byte = static_cast<unsigned char>(bytes[place]);
            if (byte == '\n') {
                // Most lines: of a length that no match waits for.
                if (only_length_counts && (place - line_start) - wanted_length > 1) {
                    ++line;
                    line_start = place + 1;
                    continue;
                }
                write_state();
                line_ends_at(bytes, place);
                read_state();
            } else if (byte >= 0x80 && past_ascii_bits != 0) {
                write_state();
                take_high(byte, offset_ + place);
                read_state();
            }
        }
    }
    write_state();
    for (; at < count; ++at) {
        const auto byte = static_cast<unsigned char>(bytes[at]);
        if (byte == '\n') {
            line_ends_at(bytes, at);
        } else if (byte >= 0x80 && encoding_ != figure_encoding::not_utf8) {
            take_high(byte, offset_ + at);
        }
    }
    // The line that goes on into the next block: its bytes are kept while an appended line
    // could still be as long.
    const std::size_t tail = count - (line_in_block_ ? line_start_ : 0);
    const char* const from = bytes + (line_in_block_ ? line_start_ : 0);
    if (!carry_too_long_ && carried_ + tail <= carry_room) {
        std::memcpy(carry_ + carried_, from, tail);
        carried_ += tail;
    } else {
        carry_too_long_ = true;
    }
    line_in_block_ = tail == 0;
    offset_ += count;
}

void figure_list_scan::finish() {
    if (!utf8_.end()) encoding_ = figure_encoding::not_utf8;
}

bool scan_figure_list(support_pack::platform::file_handle file, std::uint64_t size, figure_list_scan& scan) {
    char block[64 * 1024];
    std::uint64_t unread = size;
    while (unread > 0 && !scan.done()) {
        const std::size_t ask = unread < sizeof block ? static_cast<std::size_t>(unread) : sizeof block;
        const std::ptrdiff_t got = support_pack::platform::read(file, block, ask);
        if (got <= 0) return false;
        scan.feed(block, static_cast<std::size_t>(got));
        unread -= static_cast<std::uint64_t>(got);
    }
    scan.finish();
    return true;
}

}  // namespace support_pack_check
