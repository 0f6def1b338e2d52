// The figure list's scan over its bytes fed in blocks of every size from 1 byte up, so that
// lines, CR LF pairs and UTF-8 characters fall across every block and lane boundary.
#include "figure_list_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using support_pack_check::appended_lines;
using support_pack_check::figure_encoding;
using support_pack_check::figure_list_scan;

struct scan_case {
    const char* name;
    std::string figures;
    std::vector<std::string> lines;  // the appended lines
    figure_encoding encoding;
    std::uint64_t found_at;
};

std::string x(std::size_t count) { return std::string(count, 'x'); }

TEST(figure_list_scan_test, tells_the_encoding_and_finds_the_appended_lines_at_every_block_size) {
    using enum figure_encoding;
    const std::vector<scan_case> cases = {
        {"nothing", "", {"a"}, empty, 0},
        {"ASCII", "a\r\nb\r\n", {"b"}, ascii, 2},
        {"UTF-8 of two, three and four bytes", "Zo\xc3\xab \xe2\x82\xac \xf0\x9f\xa6\x89\r\n", {}, utf8, 0},
        {"Latin-1", "Caf\xe9\r\n", {}, not_utf8, 0},
        {"a character broken by an ASCII byte",
         "\xc3"
         "A\xa9\r\n",
         {},
         not_utf8,
         0},
        {"a character broken by an LF", "\xe2\x82\n\xac", {}, not_utf8, 0},
        {"a character cut off by the end", "ok\xe2\x82", {}, not_utf8, 0},
        {"an overlong form", "\xc0\x80\n", {}, not_utf8, 0},
        {"a surrogate", "\xed\xa0\x80\n", {}, not_utf8, 0},
        {"past U+10FFFF", "\xf4\x90\x80\x80\n", {}, not_utf8, 0},
        {"a continuation byte alone", "a\x80\n", {}, not_utf8, 0},
        // 0x0B right after an LF is where the LF's borrow reaches.
        {"vertical tabs after line ends",
         "a\n\x0b\x0b"
         "b\n\x0b\n",
         {"\x0b"},
         ascii,
         3},
        {"lines ended by LF alone", "p\nq\nr\n", {"q", "r"}, ascii, 2},
        {"a match after a start that came to nothing", "a\r\na\r\na\r\nb\r\n", {"a", "a", "b"}, ascii, 2},
        {"empty lines", "x\r\n\r\n\r\ny\r\n", {"", ""}, ascii, 2},
        {"no match as a part of a line", "xa\r\nb\r\n", {"a", "b"}, ascii, 0},
        {"no match in a last line without LF", "a\r\nb", {"a", "b"}, ascii, 0},
        {"a CR before the CR LF is the line's", "a\r\r\n", {"a"}, ascii, 0},
        {"a piece of 254 bytes", "a\r\n" + x(254) + "\r\n", {x(254)}, ascii, 2},
        {"a line of 255 bytes is no piece", x(255) + "\r\n", {x(254)}, ascii, 0},
        {"a long line between matches", x(1000) + "\r\nq\r\n", {"q"}, ascii, 2},
        {"UTF-8 lines", "\xc3\xa9\r\n\xc3\xa9\xc3\xa9\r\n", {"\xc3\xa9\xc3\xa9"}, utf8, 2},
    };
    for (const scan_case& c : cases) {
        appended_lines lines;
        for (const std::string& line : c.lines) lines.add(line.data(), line.size());
        for (std::size_t block = 1; block <= std::max<std::size_t>(c.figures.size(), 1); ++block) {
            SCOPED_TRACE(std::string(c.name) + ", blocks of " + std::to_string(block));
            figure_list_scan scan(lines);
            for (std::size_t at = 0; at < c.figures.size(); at += block) {
                // Each block in a buffer of its own size: no byte past it can be read unseen.
                const std::string part = c.figures.substr(at, block);
                std::vector<char> own(part.begin(), part.end());
                scan.feed(own.data(), own.size());
            }
            scan.finish();
            EXPECT_EQ(scan.encoding(), c.encoding);
            EXPECT_EQ(scan.found_at(), c.found_at);
        }
    }
}

// More lines than the scan keeps: the rest are compared as one hash, from the match of the
// kept ones.
TEST(figure_list_scan_test, lines_past_the_kept_ones_count_too) {
    const std::size_t count = appended_lines::kept_lines + 3;
    appended_lines lines;
    std::string figures = "old\r\n";
    for (std::size_t i = 0; i < count; ++i) {
        const std::string line = std::to_string(i % 7);
        lines.add(line.data(), line.size());
        figures += line + "\r\n";
    }
    for (const char* last : {"", "other\r\n"}) {
        SCOPED_TRACE(last);
        std::string whole = figures;
        if (*last != '\0') whole.replace(whole.rfind("\r\n", whole.size() - 3) + 2, std::string::npos, last);
        figure_list_scan scan(lines);
        scan.feed(whole.data(), whole.size());
        scan.finish();
        EXPECT_EQ(scan.found_at(), *last == '\0' ? 2U : 0U);
    }
}

}  // namespace
