// The byte lanes under the reader and the appender: each byte they stop at, at every place of
// a lane and of the lanes around it, is found where it is and nowhere else, and no byte is
// written where it may not be, nor read past the edge of a page.
#include "byte_lanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fresh_text.h"
#include "guarded_page.h"

namespace {

namespace lanes = support_pack::byte_lanes;
using lanes::lane_size;

constexpr char guard = '\xee';

bool is_low(char byte) { return static_cast<unsigned char>(byte) < 0x20; }

// Whether the mark of byte `place` is set.
bool marked(const lanes::lane& marks, std::size_t place) {
    return ((marks[place / 8] >> (8 * (place % 8))) & 0x80) != 0;
}

// Places of the first difference between `bytes` and `expected`, for a failure's message.
std::string first_difference(const char* bytes, const std::string& expected) {
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (bytes[i] != expected[i]) return "byte " + std::to_string(i) + " differs";
    }
    return "";
}

// Each pair of byte values at each pair of neighbouring places of a lane of spaces (the byte
// whose mark a borrow may set): every byte below 0x20 is marked, no byte above 0x20 is, and
// the first mark is the first byte below 0x20.
TEST(byte_lanes_test, marks_every_byte_below_0x20_at_every_place_of_a_lane) {
    int failures = 0;
    for (int first = 0; first < 256; ++first) {
        for (int second = 0; second < 256; ++second) {
            for (std::size_t place = 0; place + 1 < lane_size; ++place) {
                char bytes[lane_size];
                std::memset(bytes, ' ', sizeof bytes);
                bytes[place] = static_cast<char>(first);
                bytes[place + 1] = static_cast<char>(second);
                const lanes::lane marks = lanes::marks_below_0x20(lanes::load(bytes));
                std::size_t first_low = lane_size;
                bool right = true;
                for (std::size_t i = 0; i < lane_size; ++i) {
                    if (is_low(bytes[i]) && first_low == lane_size) first_low = i;
                    if (is_low(bytes[i]) ? !marked(marks, i) : marked(marks, i) && bytes[i] != ' ')
                        right = false;
                }
                if (right && lanes::first_mark(marks) == first_low) continue;
                ADD_FAILURE() << "bytes " << first << ", " << second << " at " << place << ": first mark at "
                              << lanes::first_mark(marks) << ", first byte below 0x20 at " << first_low;
                if (++failures == 10) return;
            }
        }
    }
}

TEST(byte_lanes_test, clear_first_clears_exactly_the_first_marks) {
    const lanes::lane all_marked = lanes::marks_below_0x20(lanes::load(std::string(lane_size, '\0').data()));
    for (std::size_t count = 0; count <= lane_size; ++count) {
        const lanes::lane marks = lanes::clear_first(all_marked, count);
        for (std::size_t place = 0; place < lane_size; ++place) {
            EXPECT_EQ(marked(marks, place), place >= count) << "count " << count << ", place " << place;
        }
        EXPECT_EQ(lanes::first_mark(marks), count);
    }
}

// A mark first, and another after it or none: only the first goes, wherever each lies in the
// lane's two words.
TEST(byte_lanes_test, clear_first_mark_clears_the_first_mark_alone) {
    for (std::size_t first = 0; first < lane_size; ++first) {
        for (std::size_t second = first + 1; second <= lane_size; ++second) {
            std::string bytes(lane_size, 'x');
            bytes[first] = '\0';
            if (second < lane_size) bytes[second] = '\0';
            const lanes::lane marks =
                lanes::clear_first_mark(lanes::marks_below_0x20(lanes::load(bytes.data())));
            for (std::size_t place = 0; place < lane_size; ++place) {
                EXPECT_EQ(marked(marks, place), place == second)
                    << "marks at " << first << " and " << second << ", place " << place;
            }
        }
    }
}

// Copies of every size, short and long: exactly the bytes asked for, no byte around them.
TEST(byte_lanes_test, copy_moves_exactly_the_bytes_asked_for) {
    for (std::size_t count = 0; count <= 50; ++count) {
        const std::string from = fresh_text(count, static_cast<std::uint32_t>(count));
        std::vector<char> to(count + 2 * lane_size, guard);
        lanes::copy(to.data() + lane_size, from.data(), count);
        EXPECT_EQ(std::string(to.data() + lane_size, count), from) << count;
        EXPECT_EQ(std::string(to.data(), lane_size) + std::string(to.data() + lane_size + count, lane_size),
                  std::string(2 * lane_size, guard))
            << count;
    }
}

// The bytes the search meets: the ones a stream stops at, bytes below 0x20 that are data to
// it, a space after one of them (which a borrow may mark too), and bytes above 0x20 that are
// copied as any other.
const std::vector<std::string>& patterns() {
    static const std::vector<std::string> all = {std::string(1, '\0'),
                                                 "\t",
                                                 "\n",
                                                 "\r",
                                                 "\x1a",
                                                 "\x1f",
                                                 "\n ",
                                                 "\x1f ",
                                                 " ",
                                                 "!",
                                                 "\x7f",
                                                 "\x80",
                                                 "\xa0",
                                                 "\xff"};
    return all;
}

// Each pattern at each place of a span of each length up to a few lanes, and in the lane's
// worth of bytes read past its end: the copy stops at the first byte below 0x20 of the span,
// or at its end, and writes no other byte. The source ends where the last lane read does, so
// that the address sanitizer sees any read past it.
TEST(byte_lanes_test, copy_up_to_low_byte_stops_at_the_first_byte_below_0x20) {
    int failures = 0;
    for (std::size_t count = 0; count <= 50; ++count) {
        for (const std::string& pattern : patterns()) {
            for (std::size_t place = 0; place < count + lane_size - 1; ++place) {
                std::vector<char> from(std::max<std::size_t>(count, 1) + lane_size - 1);
                const std::string text = fresh_text(from.size(), static_cast<std::uint32_t>(place));
                std::copy(text.begin(), text.end(), from.begin());
                for (std::size_t i = 0; i < pattern.size() && place + i < from.size(); ++i)
                    from[place + i] = pattern[i];
                std::size_t expected = 0;
                while (expected < count && !is_low(from[expected])) ++expected;

                std::vector<char> to(count + 2 * lane_size, guard);
                const std::size_t copied =
                    lanes::copy_up_to_low_byte(to.data() + lane_size, from.data(), count);
                std::string wanted = std::string(lane_size, guard) + std::string(from.data(), expected);
                wanted.resize(to.size(), guard);
                if (copied == expected && std::string(to.data(), to.size()) == wanted) continue;
                ADD_FAILURE() << "count " << count << ", pattern 0x" << std::hex
                              << static_cast<int>(static_cast<unsigned char>(pattern[0])) << std::dec
                              << " at " << place << ": copied " << copied << ", expected " << expected << "; "
                              << first_difference(to.data(), wanted);
                if (++failures == 10) return;
            }
        }
    }
}

// Texts for measure_text and copy_text: a zero-terminated text in an aligned buffer, with zero
// bytes and LFs before it and after its end, in the lanes that hold it, which must decide
// nothing.
class text_in_lanes {
   public:
    text_in_lanes(const std::string& text, std::size_t alignment) : text_(text) {
        for (std::size_t i = 0; i < sizeof bytes_; ++i) bytes_[i] = i % 2 == 0 ? '\0' : '\n';
        start_ = bytes_ + lane_size + alignment;
        std::copy(text.begin(), text.end(), start_);
        start_[text.size()] = '\0';
    }
    text_in_lanes(const text_in_lanes&) = delete;
    text_in_lanes& operator=(const text_in_lanes&) = delete;
    [[nodiscard]] const char* start() const { return start_; }
    [[nodiscard]] const std::string& text() const { return text_; }

   private:
    alignas(lane_size) char bytes_[8 * lane_size];
    char* start_;
    std::string text_;
};

// Each special byte at each place of texts at each alignment and of each length up to a few
// lanes (or none of them), so that the zero byte, the special byte and the text's start fall
// at every place of a lane.
template <typename check>
void for_each_text(check&& run) {
    const std::vector<std::string> specials = {"\n", "\n ", "\n\n\n", "\r", "\t", "\x1a", "\x1f "};
    for (std::size_t alignment = 0; alignment < lane_size; ++alignment) {
        for (std::size_t length = 0; length <= 50; ++length) {
            const std::string plain = fresh_text(length, static_cast<std::uint32_t>(length + alignment));
            for (const std::string& special : specials) {
                for (std::size_t place = 0; place <= length; ++place) {
                    std::string text = plain;
                    text.replace(place, std::min(special.size(), length - place), special, 0,
                                 std::min(special.size(), length - place));
                    if (!run(text_in_lanes(text, alignment), alignment)) return;
                }
            }
        }
    }
}

std::string describe(const std::string& text, std::size_t alignment) {
    std::string shown;
    for (const char byte : text) shown += is_low(byte) ? "\\x" + std::to_string(byte) : std::string(1, byte);
    return "text \"" + shown + "\" (" + std::to_string(text.size()) + " bytes) at alignment " +
           std::to_string(alignment);
}

TEST(byte_lanes_test, measure_text_gives_the_length_and_whether_an_lf_is_in_it) {
    int failures = 0;
    for_each_text([&](const text_in_lanes& t, std::size_t alignment) {
        const lanes::text_extent extent = lanes::measure_text(t.start());
        const bool has_lf = t.text().find('\n') != std::string::npos;
        if (extent.length == t.text().size() && extent.has_lf == has_lf) return true;
        ADD_FAILURE() << describe(t.text(), alignment) << ": length " << extent.length << ", has_lf "
                      << extent.has_lf;
        return ++failures < 10;
    });
}

// copy_text into a buffer laid out as the appender's: a lane's room, then bytes already
// pending, then the room the text may take, then a lane's room; and guard bytes around all
// that, which nothing may touch. A text that fits is copied whole with its exact extent, one
// that does not says so, and the bytes before the text are kept either way.
TEST(byte_lanes_test, copy_text_copies_a_text_that_fits_and_keeps_the_bytes_before_it) {
    int failures = 0;
    for_each_text([&](const text_in_lanes& t, std::size_t alignment) {
        const std::size_t length = t.text().size();
        const bool has_lf = t.text().find('\n') != std::string::npos;
        // none, a few, or a lane's worth, changing from one text to the next
        const std::size_t pending = std::vector<std::size_t>{0, 3, 16}[(length + alignment) % 3];
        for (const std::size_t room : {length - 1, length, length + 1, length + lane_size}) {
            if (room > length + lane_size) continue;  // length 0: no room one less
            const std::string before =
                std::string(lane_size, 's') + fresh_text(pending, static_cast<std::uint32_t>(room));
            std::vector<char> buffer(2 * lane_size + before.size() + room + lane_size, guard);
            char* const front = buffer.data() + lane_size;
            std::copy(before.begin(), before.end(), front);
            char* const to = front + before.size();
            const lanes::text_extent extent = lanes::copy_text(to, t.start(), room);

            std::string faults;
            if (std::string(front, before.size()) != before) faults += " bytes before the text changed;";
            if (std::string(buffer.data(), lane_size) != std::string(lane_size, guard))
                faults += " written in front of the lane before the text;";
            if (std::string(to + room + lane_size, lane_size) != std::string(lane_size, guard))
                faults += " written past the lane after the room;";
            if (length <= room && (extent.length != length || extent.has_lf != has_lf))
                faults +=
                    " length " + std::to_string(extent.length) + ", has_lf " + std::to_string(extent.has_lf);
            if (length <= room && extent.length == length && std::string(to, length) != t.text())
                faults += " copied wrong: " + first_difference(to, t.text());
            if (length > room && extent.length <= room)
                faults += " did not say that it did not fit: length " + std::to_string(extent.length);
            if (faults.empty()) continue;
            ADD_FAILURE() << describe(t.text(), alignment) << ", " << pending << " bytes pending, room "
                          << room << ":" << faults;
            if (++failures == 10) return false;
        }
        return true;
    });
}

// A text whose zero byte is the last byte of a page followed by one that cannot be read, and
// one that starts at the first byte of a page after such a page: measuring and copying them
// reads nothing of the neighbouring pages (a read there would fault).
TEST(byte_lanes_test, texts_at_the_edges_of_a_page_are_read_within_it) {
    const guarded_page page;
    ASSERT_NE(page.begin(), nullptr) << "no guarded page";
    for (std::size_t length = 0; length <= 40; ++length) {
        std::string text = fresh_text(length, static_cast<std::uint32_t>(length));
        if (length >= 2) text[length / 2] = '\n';
        const bool has_lf = length >= 2;
        char* const page_end = page.begin() + page.size();
        for (char* const start : {page_end - 1 - length, page.begin()}) {
            SCOPED_TRACE("length " + std::to_string(length) +
                         (start == page.begin() ? " at the start" : " at the end"));
            std::memset(page.begin(), 'q', page.size());
            std::copy(text.begin(), text.end(), start);
            start[length] = '\0';
            const lanes::text_extent measured = lanes::measure_text(start);
            EXPECT_EQ(measured.length, length);
            EXPECT_EQ(measured.has_lf, has_lf);
            char buffer[lane_size + 64 + lane_size];
            std::memset(buffer, guard, sizeof buffer);
            const lanes::text_extent copied = lanes::copy_text(buffer + lane_size, start, 64);
            EXPECT_EQ(copied.length, length);
            EXPECT_EQ(copied.has_lf, has_lf);
            EXPECT_EQ(std::string(buffer + lane_size, length), text);
        }
    }
}

}  // namespace
