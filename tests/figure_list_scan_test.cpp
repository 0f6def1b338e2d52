// The figure list's pass over its bytes read in blocks of every size from 1 byte up, so that
// lines, CR LF pairs and UTF-8 characters fall across every block and lane boundary; the pack's
// lines read again from a list of them.
#include "figure_list_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lists_in_memory.h"

namespace {

using support_pack_check::appended_lines;
using support_pack_check::figure_encoding;
using support_pack_check::figure_list_facts;

// The figure list in memory, handed out at most `block` bytes a read.

figure_list_facts scan(const std::string& figures, const std::vector<std::string>& lines, std::size_t block,
                       std::size_t keep = appended_lines::kept_lines) {
    appended_lines kept(keep);
    for (const std::string& line : lines) kept.add(line.data(), line.size());
    figure_list_in_memory source(figures, block);
    appended_in_memory pack(lines);
    return support_pack_check::scan_figure_list(source, figures.size(), kept, pack);
}

std::string x(std::size_t count) { return std::string(count, 'x'); }

struct scan_case {
    const char* name;
    std::string figures;
    std::vector<std::string> lines;  // the appended lines
    figure_encoding encoding;
    std::uint64_t copies, first_copy, last_copy, cut_from, cut_lines;
};

TEST(figure_list_scan_test, tells_the_encoding_and_finds_every_copy_at_every_block_size) {
    using enum figure_encoding;
    const std::vector<scan_case> cases = {
        {"nothing", "", {"a"}, empty, 0, 0, 0, 0, 0},
        {"ASCII", "a\r\nb\r\n", {"b"}, ascii, 1, 2, 2, 0, 0},
        {"UTF-8 of two, three and four bytes",
         "Zo\xc3\xab \xe2\x82\xac \xf0\x9f\xa6\x89\r\n",
         {},
         utf8,
         0,
         0,
         0,
         0,
         0},
        {"Latin-1", "Caf\xe9\r\n", {}, not_utf8, 0, 0, 0, 0, 0},
        // The lanes mark bytes past 0x7F from the first byte on, in a list shorter than a step.
        {"Latin-1 in the first bytes", "\xe9\r\n", {}, not_utf8, 0, 0, 0, 0, 0},
        {"a character broken by an ASCII byte",
         "\xc3"
         "A\xa9\r\n",
         {},
         not_utf8,
         0,
         0,
         0,
         0,
         0},
        {"a character broken by an LF", "\xe2\x82\n\xac", {}, not_utf8, 0, 0, 0, 0, 0},
        {"a character cut off by the end", "ok\xe2\x82", {}, not_utf8, 0, 0, 0, 0, 0},
        {"an overlong form", "\xc0\x80\n", {}, not_utf8, 0, 0, 0, 0, 0},
        {"a surrogate", "\xed\xa0\x80\n", {}, not_utf8, 0, 0, 0, 0, 0},
        {"past U+10FFFF", "\xf4\x90\x80\x80\n", {}, not_utf8, 0, 0, 0, 0, 0},
        {"a continuation byte alone", "a\x80\n", {}, not_utf8, 0, 0, 0, 0, 0},
        {"DEL is ASCII", "a\x7f\r\n", {}, ascii, 0, 0, 0, 0, 0},
        // 0x0B right after an LF is where the LF's borrow reaches.
        {"vertical tabs after line ends",
         "a\n\x0b\x0b"
         "b\n\x0b\n",
         {"\x0b"},
         ascii,
         1,
         3,
         3,
         0,
         0},
        {"lines ended by LF alone", "p\nq\nr\n", {"q", "r"}, ascii, 1, 2, 2, 0, 0},
        {"a match after a start that came to nothing",
         "a\r\na\r\na\r\nb\r\n",
         {"a", "a", "b"},
         ascii,
         1,
         2,
         2,
         0,
         0},
        // The search's fallback goes down its whole chain.
        {"a fallback chain",
         "A\nA\nB\nA\nA\nA\nB\nA\nA\nA\nA\n",
         {"A", "A", "B", "A", "A", "A", "A"},
         ascii,
         1,
         5,
         5,
         0,
         0},
        {"empty lines", "x\r\n\r\n\r\ny\r\n", {"", ""}, ascii, 1, 2, 2, 0, 0},
        {"no match as a part of a line", "xa\r\nb\r\n", {"a", "b"}, ascii, 0, 0, 0, 0, 0},
        // A last line without LF counts as a line.
        {"a match that ends in a last line without LF", "a\r\nb", {"a", "b"}, ascii, 1, 1, 1, 0, 0},
        {"a CR before the CR LF is the line's", "a\r\r\n", {"a"}, ascii, 0, 0, 0, 0, 0},
        {"a piece of 254 bytes", "a\r\n" + x(254) + "\r\n", {x(254)}, ascii, 1, 2, 2, 0, 0},
        {"a line of 255 bytes is no piece", x(255) + "\r\n", {x(254)}, ascii, 0, 0, 0, 0, 0},
        {"a long line between matches", x(1000) + "\r\nq\r\n", {"q"}, ascii, 1, 2, 2, 0, 0},
        // A line too long to be one of the pack's ends a match begun before it.
        {"a too long line inside a match",
         "a\r\n" + x(70000) + "\r\nb\r\n",
         {"a", "b"},
         ascii,
         0,
         0,
         0,
         0,
         0},
        {"UTF-8 lines", "\xc3\xa9\r\n\xc3\xa9\xc3\xa9\r\n", {"\xc3\xa9\xc3\xa9"}, utf8, 1, 2, 2, 0, 0},
        // Every copy, none counted inside another.
        {"three copies", "a\nb\nx\na\nb\na\nb\n", {"a", "b"}, ascii, 3, 1, 6, 0, 0},
        {"copies that overlap count once", "a\na\na\n", {"a", "a"}, ascii, 1, 1, 1, 3, 1},
        // An install cut short: the list ends with the pack's first lines.
        {"cut short after one line", "old\r\na\r\n", {"a", "b", "c"}, ascii, 0, 0, 0, 2, 1},
        {"cut short after two lines, the last without LF",
         "old\r\na\r\nb",
         {"a", "b", "c"},
         ascii,
         0,
         0,
         0,
         2,
         2},
        {"a copy, then one cut short", "a\nb\nc\na\nb\n", {"a", "b", "c"}, ascii, 1, 1, 1, 4, 2},
        {"no cut where the end is no start of the pack", "a\nc\n", {"a", "b", "c"}, ascii, 0, 0, 0, 0, 0},
    };
    for (const scan_case& c : cases) {
        for (std::size_t block = 1; block <= std::max<std::size_t>(c.figures.size(), 1);
             block += block < 64 ? 1 : 997) {
            SCOPED_TRACE(std::string(c.name) + ", blocks of " + std::to_string(block));
            const figure_list_facts facts = scan(c.figures, c.lines, block);
            EXPECT_EQ(facts.encoding, c.encoding);
            EXPECT_EQ(facts.copies, c.copies);
            EXPECT_EQ(facts.first_copy, c.first_copy);
            EXPECT_EQ(facts.last_copy, c.last_copy);
            EXPECT_EQ(facts.cut_from, c.cut_from);
            EXPECT_EQ(facts.cut_lines, c.cut_lines);
            EXPECT_TRUE(facts.whole);
            EXPECT_FALSE(facts.changed);
        }
    }
}

// What the list holds already: each told with the line it first stands on, also after lines
// long enough that the scan takes them 32 bytes at a time.
TEST(figure_list_scan_test, tells_what_the_list_holds_already) {
    const std::string held =
        std::string("a\r\nb\0\0\r\nc\rd\r\ne\xef\xbb\xbf\r\n\xc3\xa9\r\n\xc3\xa9\r\n\xe9\r\n", 30);
    for (const std::uint64_t before : {0, 20}) {
        std::string list;
        for (std::uint64_t n = 0; n < before; ++n) list += x(70) + "\r\n";
        list += held;
        for (std::size_t block = 1; block <= list.size(); block += block < 40 ? 1 : 97) {
            SCOPED_TRACE(std::to_string(before) + " lines before, block " + std::to_string(block));
            const figure_list_facts facts = scan(list, {"q"}, block);
            EXPECT_EQ(facts.zero_bytes, 2U);
            EXPECT_EQ(facts.first_zero_line, before + 2);
            EXPECT_EQ(facts.lone_crs, 1U);
            EXPECT_EQ(facts.first_lone_cr_line, before + 3);
            EXPECT_EQ(facts.mark_line, before + 4);
            EXPECT_EQ(facts.encoding, figure_encoding::utf8);
            EXPECT_EQ(facts.other_lines, 1U);
            EXPECT_EQ(facts.first_other_line, before + 7);
        }
    }
    // A mark at the start is the list's own.
    EXPECT_EQ(scan("\xef\xbb\xbf"
                   "a\r\n",
                   {"q"}, 64)
                  .mark_line,
              0U);
}

// Text past ASCII, line after line, is checked 32 bytes at a time against the step before:
// what one byte or character does to its line is told wherever it stands in a step (at every
// place where a character of the line may begin, across lines 7 of 10 equal lines in Cyrillic
// letters), as the decoder would tell it byte by byte; and the lines that equal the pack's are
// found among them.
TEST(figure_list_scan_test, each_byte_of_long_utf8_is_told_wherever_it_stands) {
    // "Рыцарь of the драконs, 28 mm", 40 bytes.
    const std::string line =
        "\xd0\xa0\xd1\x8b\xd1\x86\xd0\xb0\xd1\x80\xd1\x8c of the "
        "\xd0\xb4\xd1\x80\xd0\xb0\xd0\xba\xd0\xbe\xd0\xbds, 28 mm";
    struct inserted {
        const char* name;
        std::string bytes;
        bool utf8;
    };
    const std::vector<inserted> cases = {
        {"U+0080", "\xc2\x80", true},
        {"U+07FF", "\xdf\xbf", true},
        {"Devanagari, after E0", "\xe0\xa4\x85", true},
        {"Vietnamese, after E1", "\xe1\xba\xa1", true},
        {"Hangul, the last before the surrogates", "\xed\x9f\xbf", true},
        {"a fullwidth comma, after EF", "\xef\xbc\x8c", true},
        {"an owl, four bytes", "\xf0\x9f\xa6\x89", true},
        {"four bytes after F1", "\xf1\x80\x80\x80", true},
        {"U+10FFFF", "\xf4\x8f\xbf\xbf", true},
        {"a tab", "\t", true},
        {"an overlong form of two bytes", "\xc0\x80", false},
        {"another", "\xc1\xbf", false},
        {"an overlong form of three bytes", "\xe0\x9f\xbf", false},
        {"a surrogate", "\xed\xa0\x80", false},
        {"past U+10FFFF", "\xf4\x90\x80\x80", false},
        {"F5", "\xf5\x80\x80\x80", false},
        {"FF", "\xff", false},
        {"a continuation byte alone", "\x80", false},
        {"a lead byte before ASCII",
         "\xd0"
         "a",
         false},
        {"three bytes broken after two",
         "\xe2\x82"
         "a",
         false},
        {"four bytes broken after three",
         "\xf0\x9f\xa6"
         "a",
         false},
    };
    for (const std::vector<std::string>& pack :
         {std::vector<std::string>{"q"}, std::vector<std::string>{line}}) {
        for (const inserted& c : cases) {
            for (std::size_t at = 0; at <= line.size(); ++at) {
                if (at < line.size() && (static_cast<unsigned char>(line[at]) & 0xc0) == 0x80) continue;
                std::string list;
                for (int n = 1; n <= 10; ++n)
                    list += (n == 7 ? line.substr(0, at) + c.bytes + line.substr(at) : line) + "\r\n";
                for (const std::size_t block : {std::size_t{100}, std::size_t{65536}}) {
                    SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(at) + ", blocks of " +
                                 std::to_string(block) + ", pack of " + std::to_string(pack[0].size()));
                    const figure_list_facts facts = scan(list, pack, block);
                    EXPECT_EQ(facts.encoding, figure_encoding::utf8);
                    EXPECT_EQ(facts.other_lines, c.utf8 ? 0U : 1U);
                    EXPECT_EQ(facts.first_other_line, c.utf8 ? 0U : 7U);
                    EXPECT_EQ(facts.copies, pack[0] == line ? 9U : 0U);
                    EXPECT_EQ(facts.first_copy, pack[0] == line ? 1U : 0U);
                    EXPECT_EQ(facts.last_copy, pack[0] == line ? 10U : 0U);
                    EXPECT_EQ(facts.mark_line, 0U);
                }
            }
        }
    }
    // The bytes that the check acts on beside LF, and a byte-order mark.
    for (std::size_t at = 0; at <= line.size(); ++at) {
        if (at < line.size() && (static_cast<unsigned char>(line[at]) & 0xc0) == 0x80) continue;
        SCOPED_TRACE(at);
        const auto with = [&](const std::string& bytes) {
            std::string list;
            for (int n = 1; n <= 10; ++n)
                list += (n == 7 ? line.substr(0, at) + bytes + line.substr(at) : line) + "\r\n";
            return scan(list, {"q"}, 65536);
        };
        EXPECT_EQ(with(std::string(1, '\0')).zero_bytes, 1U);
        EXPECT_EQ(with("\r").lone_crs, 1U);
        EXPECT_EQ(with("\xef\xbb\xbf").mark_line, 7U);
        const figure_list_facts lf = with("\n");
        EXPECT_EQ(lf.encoding, figure_encoding::utf8);
        EXPECT_EQ(lf.other_lines, 0U);
    }
}

// The lines past ASCII are counted one by one, those between them in ASCII alone not among
// them, and a list is UTF-8 where they outnumber the lines in another encoding: with the
// letters past ASCII at a line's end, at its start, or nowhere, and the lines shifted across
// the steps by a first line of every length up to 32.
TEST(figure_list_scan_test, lines_past_ascii_are_counted_one_by_one) {
    // "Дракон", 12 bytes.
    const std::string dragon = "\xd0\x94\xd1\x80\xd0\xb0\xd0\xba\xd0\xbe\xd0\xbd";
    std::string run;
    for (int n = 0; n < 4; ++n) {
        for (int twice = 0; twice < 2; ++twice)
            run += dragon + " 0123456789 abcdefghij\r\n0123456789 abcdefghij, " + dragon + "\r\n";
        run += "ok, 0123456789\r\n";
    }
    const std::string latin_1 = "caf\xe9\r\n";
    std::string fifteen;
    for (int n = 0; n < 15; ++n) fifteen += latin_1;
    for (std::size_t shift = 0; shift <= 32; ++shift) {
        for (const std::size_t block : {std::size_t{7}, std::size_t{100}, std::size_t{65536}}) {
            SCOPED_TRACE("a first line of " + std::to_string(shift) + ", blocks of " + std::to_string(block));
            const std::string list = std::string(shift, 'x') + "\r\n" + run + fifteen;
            const figure_list_facts utf8 = scan(list, {"q"}, block);
            EXPECT_EQ(utf8.encoding, figure_encoding::utf8);
            EXPECT_EQ(utf8.other_lines, 15U);
            EXPECT_EQ(utf8.first_other_line, 22U);
            EXPECT_EQ(scan(list + latin_1, {"q"}, block).encoding, figure_encoding::not_utf8);
        }
    }
}

// More lines than are kept: those past them are compared by their bytes, read again; a match
// that fails past the kept lines goes on from a match that began inside it.
TEST(figure_list_scan_test, lines_past_the_kept_ones_are_compared_byte_for_byte) {
    struct long_case {
        const char* name;
        std::string figures;
        std::vector<std::string> lines;
        std::size_t keep;
        std::uint64_t copies, first_copy, cut_from, cut_lines;
    };
    const std::vector<long_case> cases = {
        {"all of them", "o\na\nb\nc\nd\n", {"a", "b", "c", "d"}, 2, 1, 2, 0, 0},
        {"one past them differs", "o\na\nb\nc\nD\n", {"a", "b", "c", "d"}, 2, 0, 0, 0, 0},
        // As after an install cut short and a whole one: A A B, where the pack is A B.
        {"a second start inside the first", "a\nb\na\nb\nc\nd\n", {"a", "b", "c", "d"}, 2, 1, 3, 0, 0},
        {"a second start that overlaps the first's kept lines",
         "a\na\na\nb\n",
         {"a", "a", "b"},
         1,
         1,
         2,
         0,
         0},
        {"cut short past the kept lines", "o\na\nb\nc\n", {"a", "b", "c", "d"}, 2, 0, 0, 2, 3},
        {"lines that differ only in the byte past a word",
         "abcdefghi\nabcdefghj\n",
         {"abcdefghi", "abcdefghi"},
         1,
         0,
         0,
         0,
         0},
    };
    for (const long_case& c : cases) {
        for (std::size_t block = 1; block <= c.figures.size(); ++block) {
            SCOPED_TRACE(std::string(c.name) + ", blocks of " + std::to_string(block));
            const figure_list_facts facts = scan(c.figures, c.lines, block, c.keep);
            EXPECT_EQ(facts.copies, c.copies);
            EXPECT_EQ(facts.first_copy, c.first_copy);
            EXPECT_EQ(facts.cut_from, c.cut_from);
            EXPECT_EQ(facts.cut_lines, c.cut_lines);
        }
    }
}

// A match of lengths, end bytes and hashes is told only once the bytes agree: here the pack's
// lines, read again, are not those the hashes were made of, as two lines that only hash alike
// would not be. The same list with the same lines read again holds the copy.
TEST(figure_list_scan_test, a_copy_is_told_only_when_the_bytes_agree) {
    const std::string list = "old\r\nBlue\r\nRed\r\n";
    for (const std::size_t keep : {std::size_t{1}, appended_lines::kept_lines}) {
        SCOPED_TRACE(keep);
        appended_lines kept(keep);
        kept.add("Blue", 4);
        kept.add("Red", 3);
        figure_list_in_memory source(list, 64);
        const std::vector<std::string> other = {"Blux", "Red"};
        appended_in_memory read_again(other);
        const figure_list_facts facts =
            support_pack_check::scan_figure_list(source, list.size(), kept, read_again);
        EXPECT_EQ(facts.copies, 0U);
        EXPECT_EQ(facts.cut_lines, 0U);
        const std::vector<std::string> same = {"Blue", "Red"};
        appended_in_memory right(same);
        EXPECT_EQ(support_pack_check::scan_figure_list(source, list.size(), kept, right).copies, 1U);
    }
}

// The hash takes every byte: lines of one length that differ in any one byte differ in it.
TEST(figure_list_scan_test, line_hash_takes_every_byte) {
    for (std::size_t length = 1; length <= 40; ++length) {
        const std::string line(length, 'a');
        for (std::size_t at = 0; at < length; ++at) {
            std::string other = line;
            other[at] = 'b';
            EXPECT_NE(support_pack_check::line_hash(line.data(), length),
                      support_pack_check::line_hash(other.data(), length))
                << length << " " << at;
        }
    }
}

// A list that is not as long as its size at the start any more, or longer.
TEST(figure_list_scan_test, a_list_that_changes_while_read_is_told) {
    const std::string list = "a\r\nb\r\n";
    appended_lines kept;
    kept.add("q", 1);
    figure_list_in_memory source(list, 64);
    const std::vector<std::string> lines = {"q"};
    appended_in_memory pack(lines);
    EXPECT_TRUE(support_pack_check::scan_figure_list(source, list.size() + 3, kept, pack).changed);
    EXPECT_TRUE(support_pack_check::scan_figure_list(source, list.size() - 3, kept, pack).changed);
    EXPECT_FALSE(support_pack_check::scan_figure_list(source, list.size(), kept, pack).changed);
}

}  // namespace
