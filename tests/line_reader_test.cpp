// The line reader over the in-memory platform: pieces, states and failures, whatever the
// size of the blocks the file delivers.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "fresh_text.h"
#include "state_printer.h"
#include "text_line_files.h"

namespace {

using support_pack::line_reader;
using support_pack::stream_state;

constexpr int piece_limit = 255;
constexpr stream_state good{};
constexpr stream_state at_end{.end = true};
constexpr stream_state no_data{.end = true, .failed = true};
constexpr char guard = '\xee';

struct piece {
    std::string bytes;
    stream_state state;
};

std::string repeat(std::size_t count, char byte = 'x') { return std::string(count, byte); }

class line_reader_test : public ::testing::Test {
   protected:
    void SetUp() override { fake_platform::reset(); }
    void TearDown() override { EXPECT_EQ(fake_platform::the_world().open_handles, 0); }

    static void add_file(const std::string& path, const std::string& bytes) {
        fake_platform::the_world().files[path].bytes = bytes;
    }

    // Reads one piece and checks it against `expected`, and that nothing past `limit` was
    // written into the caller's buffer.
    static void expect_piece(line_reader& reader, const piece& expected, int limit = piece_limit,
                             char delimiter = '\n') {
        char buffer[300];
        std::memset(buffer, guard, sizeof buffer);
        reader.read_line(buffer, limit, delimiter);
        EXPECT_EQ(std::string(buffer, expected.bytes.size()), expected.bytes);
        EXPECT_EQ(buffer[expected.bytes.size()], '\0');
        // Past the zero byte, the buffer holds no data: what a dropped piece left was cleared.
        for (std::size_t i = expected.bytes.size(); i < static_cast<std::size_t>(limit); ++i) {
            ASSERT_TRUE(buffer[i] == '\0' || buffer[i] == guard) << "data left past the piece at " << i;
        }
        for (std::size_t i = static_cast<std::size_t>(limit); i < sizeof buffer; ++i) {
            ASSERT_EQ(buffer[i], guard) << "written past the limit at " << i;
        }
        EXPECT_EQ(reader.state(), expected.state) << "after the piece \"" << expected.bytes << '"';
    }
};

// A piece for a failure's message: its bytes, those below 0x20 as \x escapes, and its flags.
std::string shown(const piece& p) {
    std::string out = "\"";
    for (const char byte : p.bytes) {
        const auto value = static_cast<unsigned char>(byte);
        out += value < 0x20 ? "\\x" + std::to_string(value / 16) + "0123456789abcdef"[value % 16]
                            : std::string(1, byte);
    }
    out += "\"";
    if (p.state.end) out += " end";
    if (p.state.failed) out += " failed";
    if (p.state.broken) out += " broken";
    return out;
}

// Reads one piece into a buffer of guard bytes and tells how it differs from `expected`, or
// nothing when it does not: its bytes, its zero byte, no byte written after that, its state.
std::string piece_fault(line_reader& reader, const piece& expected, int limit, char delimiter) {
    std::vector<char> buffer(static_cast<std::size_t>(limit) + 16, guard);
    reader.read_line(buffer.data(), limit, delimiter);
    const std::size_t size = expected.bytes.size();
    if (std::string(buffer.data(), size) != expected.bytes || buffer[size] != '\0')
        return "bytes differ from " + shown(expected);
    for (std::size_t i = size + 1; i < buffer.size(); ++i) {
        if (buffer[i] != guard) return "written past the zero byte at " + std::to_string(i);
    }
    if (reader.state() != expected.state) return "state differs from " + shown(expected);
    return "";
}

struct pieces_case {
    const char* name;
    std::string file;
    std::vector<piece> pieces;  // every call up to and including the one that leaves failed
    char delimiter = '\n';
};

const std::vector<pieces_case>& pieces_cases() {
    static const std::vector<pieces_case> cases = {
        {"empty file", "", {{"", no_data}}},
        {"lines ended by LF", "a\nb\nc\n", {{"a", good}, {"b", good}, {"c", good}, {"", no_data}}},
        {"lines ended by CR LF", "a\r\nb\r\nc\r\n", {{"a", good}, {"b", good}, {"c", good}, {"", no_data}}},
        {"last line without LF", "abc", {{"abc", at_end}, {"", no_data}}},
        {"two line feeds", "\n\n", {{"", good}, {"", good}, {"", no_data}}},
        {"253 bytes", repeat(253) + "\n", {{repeat(253), good}, {"", no_data}}},
        {"254 bytes", repeat(254) + "\r\n", {{repeat(254), good}, {"", good}, {"", no_data}}},
        {"255 bytes", repeat(255) + "\n", {{repeat(254), good}, {"x", good}, {"", no_data}}},
        {"600 bytes",
         repeat(600) + "\r\n",
         {{repeat(254), good}, {repeat(254), good}, {repeat(92), good}, {"", no_data}}},
        {"508 bytes",
         repeat(508) + "\n",
         {{repeat(254), good}, {repeat(254), good}, {"", good}, {"", no_data}}},
        {"254 bytes at the end without LF", repeat(254), {{repeat(254), good}, {"", no_data}}},
        {"300 bytes at the end without LF",
         repeat(300),
         {{repeat(254), good}, {repeat(46), at_end}, {"", no_data}}},
        {"zero byte inside a line",
         std::string("ab\0cd\n", 6),
         {{std::string("ab\0cd", 5), good}, {"", no_data}}},
        {"high bytes",
         "\x80\xfe\xff\n\xff\xff\xff\n",
         {{"\x80\xfe\xff", good}, {"\xff\xff\xff", good}, {"", no_data}}},
        {"CR inside a line", "ab\rcd\n", {{"abcd", good}, {"", no_data}}},
        {"CR CR LF", "x\r\r\ny\n", {{"x", good}, {"y", good}, {"", no_data}}},
        {"lines ended by CR alone", "a\rb\rc\r", {{"abc", at_end}, {"", no_data}}},
        {"CR alone lines joined and split",
         repeat(200, 'a') + "\r" + repeat(200, 'b') + "\r",
         {{repeat(200, 'a') + repeat(54, 'b'), good}, {repeat(146, 'b'), at_end}, {"", no_data}}},
        {"only CR bytes", repeat(1500, '\r'), {{"", no_data}}},
        {"0x1A inside a line",
         "abc\x1a"
         "def\nxyz\n",
         {{"abc", at_end}, {"", no_data}}},
        {"0x1A first",
         "\x1a"
         "abc\n",
         {{"", no_data}}},
        {"final 0x1A", "a\r\nb\r\n\x1a", {{"a", good}, {"b", good}, {"", no_data}}},
        {"CR before 0x1A",
         "a\r\x1a"
         "b\n",
         {{"a", at_end}, {"", no_data}}},
        {"only CR before 0x1A", repeat(700, '\r') + "\x1a" + "b\n", {{"", no_data}}},
        {"blanks and tabs are data", " \t x \n", {{" \t x ", good}, {"", no_data}}},
        // A UTF-8 byte-order mark as the first bytes of the file is no data; anywhere else, or
        // cut short, its bytes are data like any other.
        {"UTF-8 mark dropped",
         "\xef\xbb\xbf"
         "a\r\nb\n",
         {{"a", good}, {"b", good}, {"", no_data}}},
        {"UTF-8 mark alone", "\xef\xbb\xbf", {{"", no_data}}},
        {"UTF-8 mark then an empty line", "\xef\xbb\xbf\n", {{"", good}, {"", no_data}}},
        {"UTF-8 mark then 0x1A",
         "\xef\xbb\xbf\x1a"
         "a\n",
         {{"", no_data}}},
        {"UTF-8 mark then CR bytes",
         "\xef\xbb\xbf\r\r"
         "a",
         {{"a", at_end}, {"", no_data}}},
        {"only one UTF-8 mark dropped",
         "\xef\xbb\xbf\xef\xbb\xbf"
         "a\n",
         {{"\xef\xbb\xbf"
           "a",
           good},
          {"", no_data}}},
        {"UTF-8 mark after a CR is data",
         "\r\xef\xbb\xbf"
         "a\n",
         {{"\xef\xbb\xbf"
           "a",
           good},
          {"", no_data}}},
        {"UTF-8 mark on a later line is data",
         "a\n\xef\xbb\xbf"
         "b\n",
         {{"a", good},
          {"\xef\xbb\xbf"
           "b",
           good},
          {"", no_data}}},
        {"UTF-8 mark cut short by LF", "\xef\xbb\n", {{"\xef\xbb", good}, {"", no_data}}},
        {"UTF-8 mark cut short by the end", "\xef\xbb", {{"\xef\xbb", at_end}, {"", no_data}}},
        {"UTF-8 mark cut short by a CR", "\xef\xbb\r\xbf\n", {{"\xef\xbb\xbf", good}, {"", no_data}}},
        {"UTF-8 mark cut short by 0x1A", "\xef\xbb\x1a\xbf\n", {{"\xef\xbb", at_end}, {"", no_data}}},
        {"one byte of a UTF-16 mark is data",
         "\xff\n\xfe",
         {{"\xff", good}, {"\xfe", at_end}, {"", no_data}}},
        {"a UTF-16 mark's bytes apart are data", "\xfe\r\xff\n", {{"\xfe\xff", good}, {"", no_data}}},
        {"a UTF-16 mark after 0x1A", "\xff\x1a\xfe", {{"\xff", at_end}, {"", no_data}}},
        {"a UTF-16 mark on a later line is data",
         "a\n\xff\xfe\n",
         {{"a", good}, {"\xff\xfe", good}, {"", no_data}}},
        {"CR LF across the block edge",
         repeat(511) + "\r\nz\n",
         {{repeat(254), good}, {repeat(254), good}, {"xxx", good}, {"z", good}, {"", no_data}}},
        {"CR 0x1A across the block edge",
         repeat(100) + "\n" + repeat(410) + "\r\x1a" + "more\n",
         {{repeat(100), good}, {repeat(254), good}, {repeat(156), at_end}, {"", no_data}}},
        // The CR is the last byte of a short block that follows a full one, so the byte after
        // it in the block buffer is left over from the full block (an LF at 512-byte reads):
        // it is no data, and no delimiter either.
        {"CR last in a short block after a full one",
         "ab\n" + repeat(509, 'c') + "d\r",
         {{"ab", good}, {repeat(254, 'c'), good}, {repeat(254, 'c'), good}, {"cd", at_end}, {"", no_data}}},
        {"a block of CR bytes only",
         "abc\n" + repeat(1020, '\r') + "\r\nd\n",
         {{"abc", good}, {"", good}, {"d", good}, {"", no_data}}},
        // Other delimiters. Every CR is dropped before the delimiter is looked for, so a CR
        // delimiter never matches, and the byte after a dropped CR may be the delimiter.
        {"CR as delimiter: two CR bytes in a row", "a\r\rb\r\nc\r", {{"ab\nc", at_end}, {"", no_data}}, '\r'},
        {"CR as delimiter: 0xFF after a CR is data",
         "a\r\xff"
         "b\r\n",
         {{"a\xff"
           "b\n",
           at_end},
          {"", no_data}},
         '\r'},
        {"0xFF as delimiter",
         "a\xff"
         "b\r\xff\r\xff"
         "c\r\n\xff",
         {{"a", good}, {"b", good}, {"", good}, {"c\n", good}, {"", no_data}},
         '\xff'},
        {"0x80 as delimiter, between 0x7F and 0x81",
         "\x7f\x80\x81\r\x80\x80\n",
         {{"\x7f", good}, {"\x81", good}, {"", good}, {"\n", at_end}, {"", no_data}},
         '\x80'},
        {"0xA9 as delimiter",
         "\xa9x\r\xa9\xa8\xaa\r\n",
         {{"", good}, {"x", good}, {"\xa8\xaa\n", at_end}, {"", no_data}},
         '\xa9'},
        {"0xFF as delimiter after a CR at the block edge",
         repeat(511) + "\r\xffz",
         {{repeat(254), good}, {repeat(254), good}, {"xxx", good}, {"z", at_end}, {"", no_data}},
         '\xff'},
        {"0x80 as delimiter after CR bytes across the block edge",
         repeat(510) + "\r\r\x80z\x80",
         {{repeat(254), good}, {repeat(254), good}, {"xx", good}, {"z", good}, {"", no_data}},
         '\x80'},
    };
    return cases;
}

TEST_F(line_reader_test, delivers_the_same_pieces_whatever_the_read_size) {
    for (const std::size_t read_size : {1, 2, 3, 7, 128, 255, 511, 512}) {
        for (const auto& c : pieces_cases()) {
            SCOPED_TRACE(std::string(c.name) + ", reads of " + std::to_string(read_size));
            fake_platform::reset();
            fake_platform::the_world().read_block = read_size;
            add_file("pack", c.file);
            line_reader reader;
            reader.open("pack");
            ASSERT_EQ(reader.state(), good);
            for (const auto& p : c.pieces) expect_piece(reader, p, piece_limit, c.delimiter);
            // Once failed, every call adds failed and stores only the zero byte.
            expect_piece(reader, {"", no_data});
            reader.close();
            EXPECT_EQ(reader.state(), good);
        }
    }
}

// The reader's rules, a byte at a time: every CR is dropped before the delimiter is looked
// for, the first 0x1A ends the data, a piece takes at most limit - 1 bytes, and the flags come
// as read_line says. Gives every piece up to and including the one that leaves failed.
std::vector<piece> model_pieces(const std::string& file, int limit, char delimiter) {
    std::string data = file.substr(0, file.find('\x1a'));
    std::erase(data, '\r');
    std::vector<piece> pieces;
    stream_state state;
    std::size_t pos = 0;
    while (!state.failed) {
        std::string bytes;
        if (!state.good()) {
            state.failed = true;
        } else {
            for (int room = limit - 1; room > 0; --room) {
                if (pos == data.size()) {
                    state.end = true;
                    state.failed = bytes.empty();
                    break;
                }
                const char byte = data[pos++];
                if (byte == delimiter) break;
                bytes += byte;
            }
        }
        pieces.push_back({bytes, state});
    }
    return pieces;
}

// Each byte the reader stops at or must take as data, alone or in the pairs that matter (CR LF,
// two CR bytes, a space after a byte below 0x20, which the lane search may mark too), at each
// place of a line's first lanes and at each place around a block's end; read with the
// registration run's limit and LF and with other limits and delimiters, among them one at or
// above 0x20 that the lanes do not look for, a CR that never matches, and a zero byte; in
// reads of one byte, three and a whole block. The pieces are those of the rules above.
TEST_F(line_reader_test, each_special_byte_at_each_place_of_a_lane_and_a_block_end) {
    const std::vector<std::string> specials = {
        "\n", "\r", "\x1a", std::string(1, '\0'), "\t", "\r\n", "\r\r", "\x1f ", "\n ", ";", "\r;"};
    std::vector<std::size_t> places;
    for (std::size_t place = 0; place <= 40; ++place) places.push_back(place);
    for (std::size_t place = 480; place <= 540; ++place) places.push_back(place);
    const char delimiters[] = {'\n', ';', '\r', '\0', '\x1a'};
    int failures = 0;
    for (const std::size_t place : places) {
        for (const std::string& special : specials) {
            const std::string file =
                fresh_text(place, 1) + special + fresh_text(40, 2) + "\n" + fresh_text(5, 3);
            for (const char delimiter : delimiters) {
                for (const int limit : {2, 17, piece_limit, 700}) {
                    const std::vector<piece> expected = model_pieces(file, limit, delimiter);
                    for (const std::size_t read_size : {1, 3, 512}) {
                        fake_platform::reset();
                        fake_platform::the_world().read_block = read_size;
                        add_file("pack", file);
                        line_reader reader;
                        reader.open("pack");
                        std::string fault;
                        for (std::size_t i = 0; i < expected.size() && fault.empty(); ++i) {
                            fault = piece_fault(reader, expected[i], limit, delimiter);
                            if (!fault.empty()) fault = "piece " + std::to_string(i) + ": " + fault;
                        }
                        reader.close();
                        if (fault.empty()) continue;
                        ADD_FAILURE() << "special " << shown({special, {}}) << " at " << place
                                      << ", delimiter " << shown({std::string(1, delimiter), {}})
                                      << ", limit " << limit << ", reads of " << read_size << ": " << fault;
                        if (++failures == 10) return;
                    }
                }
            }
        }
    }
}

// Each read asks for a whole block, or for what is left of the file when that is less, and
// no read follows the block that holds a 0x1A.
TEST_F(line_reader_test, fetches_whole_blocks_and_nothing_after_the_end_of_text) {
    struct fetch_case {
        const char* name;
        std::string file;
        std::vector<std::size_t> reads;  // the size every read asks for
    };
    const std::vector<fetch_case> cases = {
        {"0x1A in the third block", repeat(1500) + "\x1a" + repeat(600), {512, 512, 512}},
        {"two blocks and two bytes", repeat(1025) + "\n", {512, 512, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_platform::reset();
        add_file("pack", c.file);
        line_reader reader;
        reader.open("pack");
        char buffer[256];
        while (!reader.state().failed_or_broken()) reader.read_line(buffer, piece_limit, '\n');
        EXPECT_EQ(fake_platform::the_world().read_sizes, c.reads);
        reader.close();
    }
}

// A file that grows while it is read, or one that claims no size and never ends, is read
// up to the size it had when it was opened, and no read asks for more.
TEST_F(line_reader_test, reads_nothing_past_the_size_at_open) {
    add_file("pack", repeat(600) + "\nlast");
    line_reader reader;
    reader.open("pack");
    fake_platform::the_world().files["pack"].bytes += "\nmore\n";
    char buffer[256];
    std::vector<std::string> pieces;
    while (!reader.state().failed_or_broken()) {
        reader.read_line(buffer, piece_limit, '\n');
        if (!reader.state().failed_or_broken()) pieces.emplace_back(buffer);
    }
    EXPECT_EQ(pieces, (std::vector<std::string>{repeat(254), repeat(254), repeat(92), "last"}));
    EXPECT_EQ(fake_platform::the_world().reads, 2);  // 512 + the 93 bytes left at open
    EXPECT_EQ(fake_platform::the_world().read_sizes, (std::vector<std::size_t>{512, 93}));
    reader.close();
}

// The size at open is kept whole on every build, 32-bit ones included: a file that reports a
// size past 4 GiB is read on to its real end, here long before that size.
TEST_F(line_reader_test, a_size_past_4_gib_is_kept_whole) {
    constexpr std::uint64_t four_gib = std::uint64_t{1} << 32;
    for (const std::uint64_t size : {four_gib, four_gib + 3, 2 * four_gib + 6}) {
        SCOPED_TRACE(size);
        add_file("pack", "first\nsecond\n");
        fake_platform::the_world().files["pack"].reported_size = size;
        line_reader reader;
        reader.open("pack");
        char buffer[256];
        std::vector<std::string> pieces;
        while (!reader.state().failed_or_broken()) {
            reader.read_line(buffer, piece_limit, '\n');
            if (!reader.state().failed_or_broken()) pieces.emplace_back(buffer);
        }
        EXPECT_EQ(pieces, (std::vector<std::string>{"first", "second"}));
        reader.close();
    }
}

TEST_F(line_reader_test, small_limits_leave_room_for_the_zero_byte) {
    add_file("pack", "abcdef\n");
    line_reader reader;
    reader.open("pack");
    expect_piece(reader, {"", good}, 1);  // full at once: the next byte is not looked at
    expect_piece(reader, {"abc", good}, 4);
    expect_piece(reader, {"def", good}, 4);  // full again: the LF is still to come
    expect_piece(reader, {"", good}, 4);
    expect_piece(reader, {"", no_data}, 4);
    reader.close();

    reader.open("pack");
    char buffer[4];
    std::memset(buffer, guard, sizeof buffer);
    reader.read_line(buffer, 0, '\n');  // no room even for the zero byte
    EXPECT_EQ(buffer[0], guard);
    EXPECT_EQ(reader.state(), (stream_state{.failed = true}));
    reader.close();
}

TEST_F(line_reader_test, delimiter_is_looked_for_after_the_cr_bytes_are_dropped) {
    add_file("pack", "a\rb;\r;c\r\nd\r");
    line_reader reader;
    reader.open("pack");
    expect_piece(reader, {"ab", good}, piece_limit, ';');
    expect_piece(reader, {"", good}, piece_limit, ';');  // the CR between the two is gone
    expect_piece(reader, {"c", good}, 4, '\n');
    expect_piece(reader, {"d", at_end}, piece_limit, '\r');  // a CR delimiter never matches
    reader.close();
}

TEST_F(line_reader_test, refuses_missing_and_directory_files) {
    fake_platform::the_world().files["folder"].directory = true;
    fake_platform::the_world().files["secret"].readable = false;
    for (const char* path : {"missing", "folder", "secret"}) {
        SCOPED_TRACE(path);
        line_reader reader;
        reader.open(path);
        EXPECT_EQ(reader.state(), (stream_state{.broken = true}));
        expect_piece(reader, {"", {.failed = true, .broken = true}});
        expect_piece(reader, {"", {.failed = true, .broken = true}});
        reader.close();
        EXPECT_EQ(reader.state(), (stream_state{.failed = true, .broken = true}));
    }
    EXPECT_EQ(fake_platform::the_world().reads, 0);
}

TEST_F(line_reader_test, second_open_fails_and_keeps_the_first_file) {
    add_file("pack", "a\nb\n");
    add_file("other", "z\n");
    line_reader reader;
    reader.open("pack");
    expect_piece(reader, {"a", good});
    reader.open("other");
    EXPECT_EQ(reader.state(), (stream_state{.failed = true}));
    EXPECT_EQ(fake_platform::the_world().open_handles, 1);
    reader.close();
    EXPECT_EQ(reader.state(), good);
    reader.open("pack");  // a closed reader opens again from the start
    expect_piece(reader, {"a", good});
    reader.close();
    reader.close();
    EXPECT_EQ(reader.state(), (stream_state{.failed = true}));
}

// Whatever the reader went through before, a new open reads the file from its start: a 0x1A
// fetched earlier, or a failed open, leaves nothing behind.
TEST_F(line_reader_test, reopened_reader_reads_the_file_from_its_start) {
    struct reopen_case {
        const char* name;
        void (*before)(line_reader&);
    };
    const std::vector<reopen_case> cases = {
        {"after a 0x1A was fetched and the text read to its end",
         [](line_reader& reader) {
             reader.open("pack");
             char buffer[256];
             while (!reader.state().failed_or_broken()) reader.read_line(buffer, piece_limit, '\n');
             reader.close();
         }},
        {"after a 0x1A was fetched with pieces still to read",
         [](line_reader& reader) {
             reader.open("pack");
             char buffer[256];
             reader.read_line(buffer, piece_limit, '\n');
             reader.close();
         }},
        {"after a failed open", [](line_reader& reader) { reader.open("missing"); }},
        {"after a failed open, a read and a close",
         [](line_reader& reader) {
             reader.open("missing");
             char buffer[256];
             reader.read_line(buffer, piece_limit, '\n');
             reader.close();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_platform::reset();
        add_file("pack",
                 "first\nab\x1a"
                 "cd\n");
        line_reader reader;
        c.before(reader);
        reader.open("pack");
        EXPECT_EQ(reader.state(), good);
        expect_piece(reader, {"first", good});
        expect_piece(reader, {"ab", at_end});
        expect_piece(reader, {"", no_data});
        reader.close();
    }
}

// A closed reader holds nothing of its old file: the bytes fetched and not yet taken go with
// it, through a failed open as well, and only a new open brings data again.
TEST_F(line_reader_test, closed_reader_hands_out_nothing_of_the_old_file) {
    struct closed_case {
        const char* name;
        void (*after_close)(line_reader&);
        std::vector<piece> pieces;
    };
    const std::vector<closed_case> cases = {
        {"read at once", [](line_reader&) {}, {{"", no_data}, {"", no_data}}},
        {"after a failed open",
         [](line_reader& reader) { reader.open("missing"); },
         {{"", {.failed = true, .broken = true}}}},
        {"after a failed open and a close",
         [](line_reader& reader) {
             reader.open("missing");
             reader.close();
         },
         {{"", {.failed = true, .broken = true}}}},
        {"after a failed open, then an open of another file",
         [](line_reader& reader) {
             reader.open("missing");
             reader.open("other");
         },
         {{"z", at_end}, {"", no_data}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_platform::reset();
        add_file("pack", "first\nsecond\nthird\n");
        add_file("other", "z");
        line_reader reader;
        reader.open("pack");
        expect_piece(reader, {"first", good});  // the rest of the file waits in the block
        reader.close();
        ASSERT_EQ(reader.state(), good);
        c.after_close(reader);
        for (const auto& p : c.pieces) expect_piece(reader, p);
        if (fake_platform::the_world().open_handles != 0) reader.close();
    }
}

// A read error ends the data, and the piece being built when it strikes is dropped, cleared
// from the buffer as well: it may be the first part of a line only. Pieces delivered before
// stay delivered, and nothing is read after the error.
TEST_F(line_reader_test, read_error_drops_the_piece_being_built_and_ends_the_data) {
    struct error_case {
        const char* name;
        std::string file;
        std::size_t read_block;
        int failing_read;
        std::vector<piece> pieces;  // every call up to and including the one that leaves failed
    };
    const std::vector<error_case> cases = {
        {"at the first read", "ab\ncd\n", 512, 1, {{"", no_data}}},
        // Reads of 3: "ab\n", "cd\n".
        {"after a whole line", "ab\ncd\n", 3, 2, {{"ab", good}, {"", no_data}}},
        // Reads of 4: "ab\nc", "defg", "h\n".
        {"in the middle of a line", "ab\ncdefgh\n", 4, 2, {{"ab", good}, {"", no_data}}},
        {"in the middle of a line, a block later", "ab\ncdefgh\n", 4, 3, {{"ab", good}, {"", no_data}}},
        // Reads of 300: the first piece of 254 bytes is whole, the second has 46 when the
        // error strikes.
        {"in the middle of a long line's second piece",
         repeat(600) + "\n",
         300,
         2,
         {{repeat(254), good}, {"", no_data}}},
        // The piece is full at the block's end; the error strikes at the next piece's first read.
        {"right after a full piece", repeat(254) + "\nz\n", 254, 2, {{repeat(254), good}, {"", no_data}}},
        {"in a last line without LF", "ab\ncd", 4, 2, {{"ab", good}, {"", no_data}}},
        // A CR LF split by the error: the CR came, the LF did not, so the line is not whole.
        {"between the CR and the LF", "ab\r\ncd\n", 3, 2, {{"", no_data}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_platform::reset();
        auto& w = fake_platform::the_world();
        w.read_block = c.read_block;
        w.read_error = {c.failing_read, false};
        add_file("pack", c.file);
        line_reader reader;
        reader.open("pack");
        for (const auto& p : c.pieces) expect_piece(reader, p);
        expect_piece(reader, {"", no_data});  // and so it stays
        EXPECT_EQ(w.reads, c.failing_read) << "read on after the error";
        reader.close();
        EXPECT_EQ(reader.state(), good);
    }
}

// A file that begins with a UTF-16 byte-order mark is refused as a file that cannot be opened
// is: its bytes could only become broken lines. However the file's reads fall.
TEST_F(line_reader_test, refuses_a_file_that_begins_with_a_utf16_mark) {
    const std::vector<std::string> files = {
        "\xff\xfe",
        "\xfe\xff",
        std::string("\xff\xfe"
                    "C\0a\0\r\0\n\0",
                    10),
        std::string("\xfe\xff\0C\0a\0\r\0\n", 10),
        "\xff\xfe\x1a",
        "\xfe\xff\r\n",
    };
    for (const std::size_t read_size : {1, 2, 3, 512}) {
        for (const auto& file : files) {
            SCOPED_TRACE("reads of " + std::to_string(read_size) + ", file of " +
                         std::to_string(file.size()));
            fake_platform::reset();
            fake_platform::the_world().read_block = read_size;
            add_file("pack", file);
            line_reader reader;
            reader.open("pack");
            EXPECT_EQ(reader.state(), (stream_state{.broken = true}));
            EXPECT_EQ(fake_platform::the_world().open_handles, 0) << "the refused file is still held";
            expect_piece(reader, {"", {.failed = true, .broken = true}});
            reader.close();
            EXPECT_EQ(reader.state(), (stream_state{.failed = true, .broken = true}));
            // A refused file leaves the reader as a missing one does: it may be opened again.
            add_file("other", "ok\n");
            reader.open("other");
            expect_piece(reader, {"ok", good});
            reader.close();
        }
    }
}

// The start of the file is read as the reader opens it, however short the reads: a read
// error there leaves the file without data, and nothing more is read.
TEST_F(line_reader_test, read_error_at_the_start_leaves_no_data) {
    struct start_error_case {
        const char* name;
        std::string file;
        std::size_t read_block;
        int failing_read;
    };
    const std::vector<start_error_case> cases = {
        {"first read", "ab\n", 512, 1},
        {"inside a UTF-8 mark",
         "\xef\xbb\xbf"
         "a\n",
         1, 2},
        {"at the last byte of a UTF-8 mark",
         "\xef\xbb\xbf"
         "a\n",
         2, 2},
        {"inside a UTF-16 mark",
         "\xff\xfe"
         "a\0",
         1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_platform::reset();
        auto& w = fake_platform::the_world();
        w.read_block = c.read_block;
        w.read_error = {c.failing_read, false};
        add_file("pack", c.file);
        line_reader reader;
        reader.open("pack");
        EXPECT_EQ(reader.state(), good);
        expect_piece(reader, {"", no_data});
        EXPECT_EQ(w.reads, c.failing_read) << "read on after the error";
        reader.close();
    }
}

TEST_F(line_reader_test, failed_release_still_lets_the_file_go) {
    add_file("pack", "a\n");
    fake_platform::the_world().close_error = {1, false};
    line_reader reader;
    reader.open("pack");
    reader.close();
    EXPECT_EQ(reader.state(), (stream_state{.failed = true}));
    EXPECT_EQ(fake_platform::the_world().open_handles, 0);
    reader.close();
    EXPECT_EQ(reader.state(), (stream_state{.failed = true}));
}

TEST_F(line_reader_test, destruction_releases_an_open_file) {
    add_file("pack", "a\n");
    {
        line_reader reader;
        reader.open("pack");
        EXPECT_EQ(fake_platform::the_world().open_handles, 1);
    }
    EXPECT_EQ(fake_platform::the_world().closes, 1);
}

}  // namespace
