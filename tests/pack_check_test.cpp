// The built pack checker in temporary collections: for each small pack folder, the report it
// gives, its exit status, that it changed nothing, and that --show gives the very bytes the
// built installer then appends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "file_bytes.h"
#include "platform/platform.h"
#include "run_program.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

std::string repeat(std::size_t count, const std::string& text = "x") {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += text;
    return out;
}

// A report as text: the programs write lines ended by CR LF on Windows.
std::string as_text(const std::string& output) {
    std::string text;
    for (std::size_t i = 0; i < output.size(); ++i) {
        if (output[i] != '\r' || i + 1 == output.size() || output[i + 1] != '\n') text += output[i];
    }
    return text;
}

std::string at_line(int line, const std::string& text) {
    return "group21_figures.txt:" + std::to_string(line) + ": " + text + "\n";
}
std::string on_pack_list(const std::string& text) { return "pack list: " + text + "\n"; }

// What stands at a path before and after a run: nothing, a file with its bytes, or a folder.
struct entry {
    bool exists = false;
    bool folder = false;
    std::string bytes{};
    friend bool operator==(const entry&, const entry&) = default;
};

entry look_at(const fs::path& path) {
    std::error_code error;
    if (fs::is_directory(fs::symlink_status(path, error))) return {.exists = true, .folder = true};
    const std::optional<std::string> bytes = read_file(path);
    if (bytes) return {.exists = true, .bytes = *bytes};
    return {.exists = fs::exists(fs::symlink_status(path, error))};
}

class pack_check_test : public ::testing::Test {
   protected:
    void SetUp() override { fs::create_directories(pack_folder()); }

    fs::path pack_folder() const { return collection_ / "pack"; }
    fs::path pack_list() const { return pack_folder() / "group21_figures.txt"; }
    fs::path figure_list() const { return collection_ / "figure_list.txt"; }

    static program_result run(const char* program, const std::vector<std::string>& arguments,
                              const fs::path& folder) {
        const program_result result = run_program(built_program_command(program, arguments), folder);
        EXPECT_FALSE(result.timed_out);
        return result;
    }

    struct check_result {
        int exit_status = -1;
        std::string shown;   // what came before the report: the bytes --show wrote
        std::string report;  // the report less its first line (the figure list's full path)
        std::string head;    // that line
    };

    // Runs the checker; takes its output apart after checking the line with the figure list's
    // full path, and that nothing changed. The report begins with that line, which no pack
    // here shows.
    check_result check(const std::vector<std::string>& arguments = {}, const fs::path& folder = {}) {
        const entry pack_before = look_at(pack_list());
        const entry figures_before = look_at(figure_list());
        const program_result result = run(CHECKER_PATH, arguments, folder.empty() ? pack_folder() : folder);
        EXPECT_EQ(look_at(pack_list()), pack_before) << "the pack list changed";
        EXPECT_EQ(look_at(figure_list()), figures_before) << "the figure list changed, or was made";
        const std::size_t report_at = std::min(result.output.find("figure list: "), result.output.size());
        const std::string report = as_text(result.output.substr(report_at));
        const std::size_t first_end = std::min(report.find('\n'), report.size());
        const std::string first = report.substr(0, first_end);
        EXPECT_TRUE(first.find("figure_list.txt") != std::string::npos &&
                    first.find(collection_.filename().string()) != std::string::npos)
            << first;
        return {result.exit_status, result.output.substr(0, report_at),
                report.substr(std::min(first_end + 1, report.size())), first};
    }

    // Runs the installer; gives what it appended.
    std::string install() {
        const std::string before = read_file(figure_list()).value_or("");
        const program_result result = run(INSTALLER_PATH, {}, pack_folder());
        EXPECT_EQ(result.exit_status, 0);
        const std::string after = read_file(figure_list()).value_or("");
        return after.size() < before.size() ? "" : after.substr(before.size());
    }

    temp_folder folder_{"support_pack_check_test"};
    const fs::path collection_ = folder_.path();
};

constexpr const char* ends_well = "figure list: a regular file you may append to, ending with a line end\n";
constexpr const char* ends_cut =
    "figure list: a regular file you may append to, but its last line has no line end: an install ends it "
    "with CR LF before the pack's first line\n";
constexpr const char* list_missing = "figure list: missing; an install creates it\n";
const std::string utf8_mark_note = on_pack_list(
    "it begins with a UTF-8 byte-order mark (as Notepad saves UTF-8): an install drops it, and every line "
    "goes in as written");
std::string end_of_text_words(const std::string& bytes, const std::string& lines) {
    return "0x1A (Ctrl+Z, an old end-of-file mark) ends the pack list for an install: it leaves out the " +
           bytes + " after it, " + lines + " of the file";
}
// A figure list in Latin-1, whose bytes are not UTF-8.
constexpr const char* latin1_figures = "Caf\xe9\r\n";

TEST_F(pack_check_test, reports_each_pack_and_shows_what_an_install_appends) {
    struct check_case {
        const char* name;
        std::optional<std::string> pack;                 // nullopt: no pack list
        std::optional<std::string> figures = "old\r\n";  // nullopt: no figure list
        std::string report;                              // after the line with the figure list's path
        int status;
    };
    const std::string utf16_le(
        "\xff\xfe"
        "C\0a\0f\0\xe9\0\r\0\n\0",
        14);
    const std::string utf16_be("\xfe\xff\0C\0a\0f\0\xe9\0\r\0\n", 14);
    const std::vector<check_case> cases = {
        {"lines as written", "a\r\nb\n", "old\r\n", std::string(ends_well) + "an install appends 2 lines\n",
         0},
        {"a last line without LF", "a\nb", "old\r\n", std::string(ends_well) + "an install appends 2 lines\n",
         0},
        {"a final 0x1A", "a\r\n\x1a", "old\r\n", std::string(ends_well) + "an install appends 1 line\n", 0},
        {"missing figure list", "a\n", std::nullopt,
         std::string(list_missing) + "an install appends 1 line\n", 0},
        {"empty figure list", "a\n", "",
         "figure list: a regular file you may append to, empty\n"
         "an install appends 1 line\n",
         0},
        // An install ends a cut last line before the pack's first line: nothing of the pack
        // changes, and --show begins with that line end.
        {"figure list without a last line end", "a\n", "old",
         std::string(ends_cut) + "an install appends 1 line\n", 0},
        {"figure list ending with a bare LF", "a\n", "old\n",
         std::string(ends_well) + "an install appends 1 line\n", 0},
        {"figure list ending with a lone CR", "a\n", "old\r",
         "figure list: a regular file you may append to, but its last line ends with a CR alone: "
         "an install puts an LF after it before the pack's first line\n"
         "an install appends 1 line\n",
         0},
        {"figure list ending with zero bytes", "a\n", std::string("old\0\0", 5),
         std::string(ends_cut) +
             "figure list: it holds 2 zero bytes already, the first on its line 1 (left by a crash?): an "
             "install keeps them and appends after them\n"
             "an install appends 1 line\n",
         0},
        {"figure list without a last line end, no line to append", "", "old",
         ends_cut + on_pack_list("it holds no line: an install appends nothing") +
             "an install appends 0 lines\n",
         2},
        {"no pack list", std::nullopt, "old\r\n",
         ends_well +
             on_pack_list("no group21_figures.txt in this folder (the wrong folder?): an install appends "
                          "nothing, and makes an empty figure list one folder up when there is none") +
             "an install appends 0 lines\n",
         2},
        {"empty pack list", "", "old\r\n",
         ends_well + on_pack_list("it holds no line: an install appends nothing") +
             "an install appends 0 lines\n",
         2},
        // Notepad's UTF-8: the install drops the mark, and every line goes in as written.
        {"UTF-8 mark",
         "\xef\xbb\xbf"
         "Caf\xc3\xa9\r\nZo\xc3\xab\r\n",
         "old\r\n", ends_well + utf8_mark_note + "an install appends 2 lines\n", 0},
        {"UTF-8 mark alone", "\xef\xbb\xbf", "old\r\n",
         ends_well + on_pack_list("it holds no line: an install appends nothing") + utf8_mark_note +
             "an install appends 0 lines\n",
         2},
        // Two files joined with cat: the second one's mark stays in its first entry.
        {"a UTF-8 mark inside",
         "\xef\xbb\xbf"
         "Blue\r\n\xef\xbb\xbf"
         "Red\r\n",
         "old\r\n",
         ends_well +
             at_line(
                 2,
                 "a UTF-8 byte-order mark inside the pack list (files joined?): the entry keeps its three "
                 "invisible bytes and matches no figure; remove them") +
             utf8_mark_note + "an install appends 2 lines\n",
         1},
        {"a UTF-8 mark right after the first",
         "\xef\xbb\xbf\xef\xbb\xbf"
         "Blue\n",
         "old\r\n",
         ends_well +
             at_line(
                 1,
                 "a UTF-8 byte-order mark inside the pack list (files joined?): the entry keeps its three "
                 "invisible bytes and matches no figure; remove them") +
             utf8_mark_note + "an install appends 1 line\n",
         1},
        // Control bytes that no figure entry holds; ESC as ISO-2022-JP text brings it.
        {"ISO-2022-JP text", "\x1b$B$3$s\x1b(B\n", "old\r\n",
         ends_well +
             at_line(1,
                     "control bytes (0x1B ESC) that no figure entry holds: ESC begins ISO-2022 text (such as "
                     "ISO-2022-JP mail); save the pack list as UTF-8") +
             "an install appends 1 line\n",
         1},
        {"a form feed, a bell and DEL",
         "ok\n\x0c"
         "a\x07\x7f\tb\n",
         "old\r\n",
         ends_well +
             at_line(
                 2,
                 "control bytes (0x07 BEL, 0x0C FF, 0x7F DEL) that no figure entry holds: an install keeps "
                 "them in the entry; remove them") +
             "an install appends 2 lines\n",
         1},
        {"a tab is no control byte here", "a\tb\n", "old\r\n",
         ends_well + std::string("an install appends 1 line\n"), 0},
        {"UTF-16 LE", utf16_le, "old\r\n",
         ends_well +
             on_pack_list("UTF-16, with a byte-order mark (as Notepad's \"Unicode\" saves it): an install "
                          "refuses it; save it as UTF-8") +
             "an install appends 0 lines\n",
         2},
        {"UTF-16 BE", utf16_be, std::nullopt,
         list_missing +
             on_pack_list("UTF-16, with a byte-order mark (as Notepad's \"Unicode\" saves it): an install "
                          "refuses it; save it as UTF-8") +
             "an install appends 0 lines\n",
         2},
        // A figure list that begins with a UTF-16 mark, in either order, or is the mark alone:
        // an install appends nothing to it, so --show shows nothing; a mark's first byte alone is
        // no mark.
        {"figure list in UTF-16 BE", "a\n", utf16_be,
         "figure list: UTF-16 (as Notepad's \"Unicode\" saves it): an install appends nothing to it; save "
         "the "
         "figure list as UTF-8 (or in the collection's 8-bit encoding) first\n"
         "an install appends 0 lines\n",
         2},
        {"figure list of a UTF-16 mark alone", "a\n", "\xff\xfe",
         "figure list: UTF-16 (as Notepad's \"Unicode\" saves it): an install appends nothing to it; save "
         "the "
         "figure list as UTF-8 (or in the collection's 8-bit encoding) first\n"
         "an install appends 0 lines\n",
         2},
        {"figure list of a mark's first byte alone", "a\n", "\xff",
         std::string(ends_cut) + "an install appends 1 line\n", 0},
        // UTF-16 without a mark, told once by its 16-bit units: most have one zero byte, in one
        // byte order, also where a character past U+00FF has none (iconv -t UTF-16LE, -t
        // UTF-16BE). Its zero bytes, CR bytes and bytes past 0x7F are not told line by line.
        {"UTF-16 without a mark, every character below U+0100",
         std::string("C\0a\0f\0\xe9\0\r\0\n\0Z\0o\0\n\0", 18), "old\r\n",
         ends_well +
             on_pack_list("UTF-16 (little-endian) without a byte-order mark: an install cuts every line at "
                          "its first zero byte; save it as UTF-8") +
             "an install appends 3 lines\n",
         1},
        {"UTF-16LE without a mark, with a curly apostrophe",
         std::string("I\0t\0\x19\x20s\0\n\0O\0K\0\n\0", 16), "old\r\n",
         ends_well +
             on_pack_list("UTF-16 (little-endian) without a byte-order mark: an install cuts every line at "
                          "its first zero byte; save it as UTF-8") +
             "an install appends 3 lines\n",
         1},
        {"UTF-16BE without a mark, with a euro sign",
         std::string("\0P\0r\0i\0c\0e\0:\0 \0"
                     "5\0 \x20\xac\0\n\0T\0a\0x\0\n",
                     30),
         "old\r\n",
         ends_well +
             on_pack_list("UTF-16 (big-endian) without a byte-order mark: an install cuts every line at its "
                          "first zero byte; save it as UTF-8") +
             "an install appends 2 lines\n",
         1},
        // Bytes that are not UTF-8 going into a list whose bytes are not UTF-8 either: noted
        // line by line.
        {"Latin-1 is no UTF-16",
         "Caf\xe9 cr\xe8me br\xfbl\xe9"
         "e\n\xc0 la carte\n",
         latin1_figures,
         ends_well + at_line(1, "bytes that are not UTF-8: installed as they are") +
             at_line(2, "bytes that are not UTF-8: installed as they are") + "an install appends 2 lines\n",
         0},
        {"plain ASCII is no UTF-16", "Blue Knight\r\nRed Dragon\r\n", "old\r\n",
         std::string(ends_well) + "an install appends 2 lines\n", 0},
        // Zero bytes: each cuts its piece short.
        {"zero byte", std::string("ab\0cd\nok\n", 9), "old\r\n",
         ends_well +
             at_line(
                 1,
                 "a zero byte: the line an install makes of it ends there, and it and the 2 bytes after it "
                 "are left out") +
             "an install appends 2 lines\n",
         1},
        {"a zero byte in the first of two pieces", std::string("\0", 1) + repeat(299) + "\n", "old\r\n",
         ends_well +
             at_line(
                 1,
                 "a zero byte: the line an install makes of it ends there, and it and the 253 bytes after "
                 "it are left out") +
             at_line(1, "a line of 300 bytes (more than 253): installed as 2 lines") +
             "an install appends 2 lines\n",
         1},
        {"zero bytes in two pieces",
         std::string("\0", 1) + repeat(253) + std::string("\0", 1) + repeat(45) + "\n", "old\r\n",
         ends_well +
             at_line(1,
                     "a zero byte in each of 2 of the lines an install makes of it: each ends at its zero "
                     "byte, and the 298 bytes after them are left out") +
             at_line(1, "a line of 300 bytes (more than 253): installed as 2 lines") +
             "an install appends 2 lines\n",
         1},
        // Zero bytes and nothing else are no UTF-16: its units have one zero byte, not two.
        {"a run of zero bytes", std::string("\0\0\0\0\n", 5), "old\r\n",
         ends_well +
             at_line(
                 1,
                 "a zero byte: the line an install makes of it ends there, and it and the 3 bytes after it "
                 "are left out") +
             "an install appends 1 line\n",
         1},
        {"0x1A before the end",
         "a\nb\x1a"
         "cd\n",
         "old\r\n",
         ends_well + at_line(2, end_of_text_words("3 bytes", "1 line")) + "an install appends 2 lines\n", 1},
        // Ctrl+Z told in the lines it keeps out, the rest of its own line counted when it has any.
        {"0x1A at the end of a line, lines after it", "a\x1a\nb\nc\n", "old\r\n",
         ends_well + at_line(1, end_of_text_words("5 bytes", "2 lines")) + "an install appends 1 line\n", 1},
        {"0x1A inside a line, a last line without LF after it",
         "a\nb\x1a"
         "c\nd",
         "old\r\n",
         ends_well + at_line(2, end_of_text_words("3 bytes", "2 lines")) + "an install appends 2 lines\n", 1},
        // The bytes after the 0x1A are counted in the file, the mark's three included.
        {"0x1A after a UTF-8 mark",
         "\xef\xbb\xbf"
         "a\n\x1a"
         "bc",
         "old\r\n",
         ends_well + at_line(2, end_of_text_words("2 bytes", "1 line")) + utf8_mark_note +
             "an install appends 1 line\n",
         1},
        // A line that fills whole pieces, ended by LF: an empty line follows its pieces.
        {"254 bytes then LF", repeat(254) + "\n", "old\r\n",
         ends_well +
             at_line(1,
                     "a line of 254 bytes (more than 253): installed as 2 lines: its 254 bytes, then an "
                     "empty line") +
             "an install appends 2 lines\n",
         1},
        {"508 bytes then CR LF", repeat(508) + "\r\n", "old\r\n",
         ends_well +
             at_line(1,
                     "a line of 508 bytes (more than 253): installed as 3 lines: 2 of 254 bytes, then an "
                     "empty line") +
             "an install appends 3 lines\n",
         1},
        {"254 bytes as the last line", "a\n" + repeat(254), "old\r\n",
         std::string(ends_well) + "an install appends 2 lines\n", 0},
        {"600 bytes", "a\n" + repeat(600) + "\r\n", "old\r\n",
         ends_well + at_line(2, "a line of 600 bytes (more than 253): installed as 3 lines") +
             "an install appends 4 lines\n",
         1},
        {"a split inside a UTF-8 character", "A" + repeat(130, "\xd0\x96") + "\n", "old\r\n",
         ends_well +
             at_line(1,
                     "a line of 261 bytes (more than 253): installed as 2 lines, one of the splits inside a "
                     "UTF-8 character") +
             "an install appends 2 lines\n",
         1},
        // A split inside a character only where the line is UTF-8 up to it.
        {"a split in a line that is not UTF-8", repeat(150, "\xe9\xe8") + "\n", latin1_figures,
         ends_well + at_line(1, "a line of 300 bytes (more than 253): installed as 2 lines") +
             at_line(1, "bytes that are not UTF-8: installed as they are") + "an install appends 2 lines\n",
         1},
        {"a split before the line stops being UTF-8",
         repeat(127, "\xd0\x96") +
             "\xd0"
             "A\xe9" +
             repeat(50) + "\n",
         latin1_figures,
         ends_well + at_line(1, "a line of 307 bytes (more than 253): installed as 2 lines") +
             at_line(1, "bytes that are not UTF-8: installed as they are") + "an install appends 2 lines\n",
         1},
        // Half the units with a zero byte in one place is not yet UTF-16.
        {"zero bytes in exactly half the units", std::string("a\0b\0cdef\n", 9), "old\r\n",
         ends_well +
             at_line(
                 1,
                 "a zero byte: the line an install makes of it ends there, and it and the 6 bytes after it "
                 "are left out") +
             "an install appends 1 line\n",
         1},
        {"not UTF-8", "ok\ncaf\xe9\n", latin1_figures,
         ends_well + at_line(2, "bytes that are not UTF-8: installed as they are") +
             "an install appends 2 lines\n",
         0},
        // Line numbers and counts of more than one digit.
        {"a finding on line 12", repeat(11, "ok\n") + "caf\xe9\n", latin1_figures,
         std::string(ends_well) +
             "group21_figures.txt:12: bytes that are not UTF-8: installed as they are\n" +
             "an install appends 12 lines\n",
         0},
        // Only the three bytes EF BB BF are a mark: EF BB and another byte are text, not UTF-8.
        {"EF BB and another byte",
         "\xef\xbb"
         "A\n",
         latin1_figures,
         ends_well + at_line(1, "bytes that are not UTF-8: installed as they are") +
             "an install appends 1 line\n",
         0},
        // A CR alone between lines joins them; one at the end of a line joins nothing.
        {"a CR alone", "a\rb\nc\r\r\n", "old\r\n",
         ends_well +
             at_line(1,
                     "a CR alone between lines (old Mac line ends): an install drops it, and 2 lines of the "
                     "file become one line") +
             at_line(2, "a CR not followed by LF: an install drops it") + "an install appends 2 lines\n",
         1},
        {"old Mac text", "Blue\rRed\rGold\rOwl\rLion\r", "old\r\n",
         ends_well +
             at_line(1,
                     "a CR alone between lines (old Mac line ends): an install drops it, and 5 lines of the "
                     "file become one line") +
             "an install appends 1 line\n",
         1},
        {"two CR bytes alone between two lines", "a\r\rb\nc\n", "old\r\n",
         ends_well +
             at_line(1,
                     "a CR alone between lines (old Mac line ends): an install drops it, and 3 lines of the "
                     "file become one line") +
             "an install appends 2 lines\n",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(pack_list());
        fs::remove(figure_list());
        if (c.pack) write_file(pack_list(), *c.pack);
        if (c.figures) write_file(figure_list(), *c.figures);
        const check_result plain = check();
        EXPECT_EQ(plain.shown, "");
        EXPECT_EQ(plain.report, c.report);
        EXPECT_EQ(plain.exit_status, c.status);
        // --show: the bytes an install appends on standard output, then the same report on
        // standard error (the two are caught together here).
        const check_result shown = check({"--show"});
        EXPECT_EQ(shown.report, c.report);
        EXPECT_EQ(shown.exit_status, c.status);
        EXPECT_EQ(shown.shown, install()) << "--show is not what the install appended";
    }
}

// The figure list's bytes against the pack's: two encodings that would meet in one list, and
// the pack's lines where they stand in the list already. Each row keeps --show equal to what
// the install then appends.
TEST_F(pack_check_test, figure_list_is_read_for_its_encoding_and_the_lines_it_holds_already) {
    struct check_case {
        const char* name;
        std::string pack;
        std::optional<std::string> figures;  // nullopt: no figure list
        std::string report;                  // after the line with the figure list's path
        int status;
    };
    const std::string latin1_pack = "Blue Knight\nCaf\xe9 Owl\nGold\n";
    const std::string utf8_pack = "Blue Knight\nCaf\xc3\xa9 Owl\nGold\n";
    const std::string not_utf8_into_utf8 =
        "bytes that are not UTF-8, going into a figure list in UTF-8: an install puts two encodings into "
        "one list; save the pack list as UTF-8";
    const std::string utf8_into_other =
        "characters in UTF-8, going into a figure list that is not UTF-8 (another encoding, such as "
        "Latin-1): an install puts two encodings into one list; save the pack list in the figure list's "
        "encoding";
    // A list in UTF-8 past the scan's first block of 256 KiB, its last line in Latin-1 and cut
    // off by the end of the file.
    const std::string long_utf8 = repeat(16000, "Zo\xc3\xab the \xe2\x82\xac owl\r\n");
    const std::vector<check_case> cases = {
        {"Latin-1 into UTF-8", latin1_pack, "Zo\xc3\xab\r\n",
         ends_well + at_line(2, not_utf8_into_utf8) + "an install appends 3 lines\n", 1},
        {"Latin-1 into ASCII", latin1_pack, "old\r\n",
         ends_well +
             at_line(
                 2,
                 "bytes that are not UTF-8, going into a figure list of ASCII alone, which reads as UTF-8: "
                 "after an install it no longer does; save the pack list as UTF-8") +
             "an install appends 3 lines\n",
         1},
        {"Latin-1 into an empty list", latin1_pack, "",
         "figure list: a regular file you may append to, empty\n" +
             at_line(2,
                     "bytes that are not UTF-8, going into an empty figure list: after an install it is not "
                     "UTF-8, and packs in UTF-8 put a second encoding into it; save the pack list as UTF-8") +
             "an install appends 3 lines\n",
         1},
        {"Latin-1 into a missing list", latin1_pack, std::nullopt,
         list_missing +
             at_line(2,
                     "bytes that are not UTF-8, going into the figure list that an install makes: it is then "
                     "not UTF-8, and packs in UTF-8 put a second encoding into it; save the pack list as "
                     "UTF-8") +
             "an install appends 3 lines\n",
         1},
        // Only the first line that is not UTF-8 is told so; the others as before.
        {"two Latin-1 lines into UTF-8", "\xc0 la carte\nok\nCaf\xe9\n", "Zo\xc3\xab\r\n",
         ends_well + at_line(1, not_utf8_into_utf8) +
             at_line(3, "bytes that are not UTF-8: installed as they are") + "an install appends 3 lines\n",
         1},
        {"Latin-1 into Latin-1", latin1_pack, "Caf\xe9\r\n",
         ends_well + at_line(2, "bytes that are not UTF-8: installed as they are") +
             "an install appends 3 lines\n",
         0},
        {"UTF-8 into Latin-1", utf8_pack, "Caf\xe9\r\n",
         ends_well + at_line(2, utf8_into_other) + "an install appends 3 lines\n", 1},
        // A list in UTF-8 but for one line takes a pack in UTF-8; the line is told.
        {"UTF-8 into UTF-8 past the first block, cut off in Latin-1", utf8_pack, long_utf8 + "Caf\xe9",
         ends_cut +
             std::string(
                 "figure list: UTF-8, but its line 16001 is not: it is in another encoding; an install "
                 "keeps it\n") +
             "an install appends 3 lines\n",
         0},
        {"UTF-8 into UTF-8 past the first block", utf8_pack, long_utf8,
         ends_well + std::string("an install appends 3 lines\n"), 0},
        // A character cut off by the end of the list is no UTF-8.
        {"UTF-8 into a list that ends in half a character", utf8_pack, "Zo\xc3",
         ends_cut + at_line(2, utf8_into_other) + "an install appends 3 lines\n", 1},
        {"UTF-8 with a Latin-1 line into Latin-1", utf8_pack + "Caf\xe9\n", "Caf\xe9\r\n",
         ends_well + at_line(4, "bytes that are not UTF-8: installed as they are") +
             "an install appends 4 lines\n",
         0},
        {"ASCII into Latin-1", "Blue Knight\nGold\n", "Caf\xe9\r\n",
         ends_well + std::string("an install appends 2 lines\n"), 0},
        // The pack's lines in the list already.
        {"installed already", "Blue\r\nRed\r\n", "old\r\nBlue\r\nRed\r\nnew\r\n",
         ends_well +
             std::string(
                 "figure list: it holds the 2 lines an install appends already, as its lines 2 to 3: an "
                 "install adds them again\n") +
             "an install appends 2 lines\n",
         1},
        {"one line installed already, its line ended by LF alone", "Blue\n", "old\nBlue\n",
         ends_well +
             std::string(
                 "figure list: it holds the line an install appends already, as its line 2: an install "
                 "adds it again\n") +
             "an install appends 1 line\n",
         1},
        {"installed twice, after a start that came to nothing", "Blue\nRed\n",
         "Blue\r\nBlue\r\nRed\r\nBlue\r\nRed\r\n",
         ends_well +
             std::string(
                 "figure list: it holds the 2 lines an install appends already, as its lines 2 to 3, and "
                 "1 more time after them, the last from its line 4: an install adds them again\n") +
             "an install appends 2 lines\n",
         1},
        {"a long line's pieces", "a\n" + repeat(300) + "\n",
         "a\r\n" + repeat(254) + "\r\n" + repeat(46) + "\r\n",
         ends_well +
             std::string(
                 "figure list: it holds the 3 lines an install appends already, as its lines 1 to 3: an "
                 "install adds them again\n") +
             at_line(2, "a line of 300 bytes (more than 253): installed as 2 lines") +
             "an install appends 3 lines\n",
         1},
        {"part of the lines", "Blue\nRed\n", "Blue\r\nold\r\n",
         ends_well + std::string("an install appends 2 lines\n"), 0},
        {"not as whole lines", "Blue\nRed\n", "old Blue\r\nRed\r\n",
         ends_well + std::string("an install appends 2 lines\n"), 0},
        // A pack copied in by hand, its last line without a line end: a line all the same.
        {"the last of them without a line end", "Blue\nRed\n", "Blue\r\nRed",
         ends_cut +
             std::string(
                 "figure list: it holds the 2 lines an install appends already, as its lines 1 to 2: an "
                 "install adds them again\n") +
             "an install appends 2 lines\n",
         1},
        {"installed three times", "Blue\nRed\n", "Blue\r\nRed\r\nBlue\r\nRed\r\nold\r\nBlue\r\nRed\r\n",
         ends_well +
             std::string(
                 "figure list: it holds the 2 lines an install appends already, as its lines 1 to 2, and 2 "
                 "more times after them, the last from its line 6: an install adds them again\n") +
             "an install appends 2 lines\n",
         1},
        {"one line installed twice", "Blue\n", "Blue\r\nold\r\nBlue\r\n",
         ends_well +
             std::string(
                 "figure list: it holds the line an install appends already, as its line 1, and 1 more "
                 "time after it, the last as its line 3: an install adds it again\n") +
             "an install appends 1 line\n",
         1},
        // An install cut short: the list ends with the pack's first lines.
        {"cut short", "Blue\nRed\nGold\n", "old\r\nBlue\r\nRed\r\n",
         ends_well +
             std::string("figure list: its lines 2 to 3 are the first 2 lines of this pack (an install cut "
                         "short?): an install adds them all again\n") +
             "an install appends 3 lines\n",
         1},
        {"cut short after one line", "Blue\nRed\n", "old\r\nBlue\r\n",
         ends_well +
             std::string("figure list: its last line, line 2, is the first line of this pack (an install cut "
                         "short?): an install adds it again\n") +
             "an install appends 2 lines\n",
         1},
        // The encoding clash at the first line past ASCII, not the last; DEL is ASCII.
        {"UTF-8 on two lines into Latin-1", "ok\nCaf\xc3\xa9\nZo\xc3\xab\n", "Caf\xe9\r\n",
         ends_well + at_line(2, utf8_into_other) + "an install appends 3 lines\n", 1},
        {"DEL into Latin-1", "ok\x7f\n", "Caf\xe9\r\n",
         ends_well +
             at_line(1,
                     "control bytes (0x7F DEL) that no figure entry holds: an install keeps them in the "
                     "entry; remove them") +
             "an install appends 1 line\n",
         1},
        // What the figure list holds already.
        {"a mark inside the figure list", "Blue\n", "old\r\n\xef\xbb\xbfnew\r\n",
         ends_well +
             std::string(
                 "figure list: it holds a UTF-8 byte-order mark on its line 2, not at its start (files "
                 "joined?): that line begins with three invisible bytes; an install keeps them\n") +
             "an install appends 1 line\n",
         0},
        {"CR alone in the figure list", "Blue\n", "old\rolder\r\n",
         ends_well +
             std::string(
                 "figure list: it holds 1 CR alone between lines already, the first on its line 1 (old "
                 "Mac line ends): an install keeps them\n") +
             "an install appends 1 line\n",
         0},
        {"a line in another encoding in a UTF-8 figure list", "Blue\n",
         "Zo\xc3\xab\r\nCaf\xe9\r\n\xc3\xa9\r\n",
         ends_well +
             std::string("figure list: UTF-8, but its line 2 is not: it is in another encoding; an install "
                         "keeps it\n") +
             "an install appends 1 line\n",
         0},
        {"a UTF-16 figure list without a mark", "Blue\n", std::string("o\0l\0d\0\r\0\n\0", 10),
         ends_cut +
             std::string(
                 "figure list: UTF-16 without a byte-order mark: an install appends its lines in 8-bit "
                 "bytes, which no program then reads together with the rest; save the figure list as "
                 "UTF-8 (or in the collection's 8-bit encoding) first\n") +
             "an install appends 1 line\n",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(pack_list());
        fs::remove(figure_list());
        write_file(pack_list(), c.pack);
        if (c.figures) write_file(figure_list(), *c.figures);
        const check_result plain = check();
        EXPECT_EQ(plain.report, c.report);
        EXPECT_EQ(plain.exit_status, c.status);
        const check_result shown = check({"--show"});
        EXPECT_EQ(shown.report, c.report);
        EXPECT_EQ(shown.shown, install()) << "--show is not what the install appended";
    }
}

// After an install, the check finds the pack's lines where it put them, also for a pack of
// more lines than the scan keeps, and not where one line of them differs.
TEST_F(pack_check_test, pack_installed_once_is_found_where_the_install_put_it) {
    std::string pack;
    for (int i = 0; i < 5000; ++i) pack += "figure " + std::to_string(i % 1000) + "\n";
    write_file(pack_list(), pack);
    write_file(figure_list(), "old\r\nolder\r\n");
    EXPECT_EQ(check().exit_status, 0);
    install();
    const check_result again = check();
    EXPECT_EQ(
        again.report,
        std::string(ends_well) +
            "figure list: it holds the 5000 lines an install appends already, as its lines 3 to 5002: an "
            "install adds them again\n" +
            "an install appends 5000 lines\n");
    EXPECT_EQ(again.exit_status, 1);

    // One line past the kept ones differs in the list.
    std::string figures = read_file(figure_list()).value_or("");
    const std::size_t at = figures.rfind("figure 500\r\n");
    ASSERT_NE(at, std::string::npos);
    figures.replace(at, 10, "figure 5OO");
    write_file(figure_list(), figures);
    EXPECT_EQ(check().report, ends_well + std::string("an install appends 5000 lines\n"));
}

// An install cut short after its first 4096 lines, then a whole one: the second copy begins
// inside the first match, past the lines the scan keeps, and is found where it stands.
TEST_F(pack_check_test, a_copy_that_begins_inside_a_match_past_the_kept_lines_is_found) {
    // Lines A0 to A4095, then B0 to B4999.
    const auto numbered = [](char letter, int count) {
        std::string lines;
        for (int i = 0; i < count; ++i) lines.append(1, letter).append(std::to_string(i)).append(1, '\n');
        return lines;
    };
    const std::string first = numbered('A', 4096);
    const std::string second = numbered('B', 5000);
    write_file(pack_list(), first + second);
    std::string figures;
    for (const std::string* part : {&first, &first, &second}) {
        for (const char c : *part) figures += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    write_file(figure_list(), figures);
    const check_result result = check({"--show"});
    EXPECT_EQ(
        result.report,
        ends_well +
            std::string("figure list: it holds the 9096 lines an install appends already, as its lines 4097 "
                        "to 13192: an install adds them again\n") +
            "an install appends 9096 lines\n");
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.shown, install());
}

// A report that sums up: each kind of finding on its first 3 lines, then one line with how many
// more lines have it and the last of them; the findings that decide the exit status first.
// The 50,000 lines of a CP1252 pack going into a UTF-8 list fit on a screen, the two encodings
// among its first lines; --all tells every line, and the exit status stays.
TEST_F(pack_check_test, report_of_a_long_pack_sums_up_each_kind_of_finding) {
    std::string pack;
    for (int i = 0; i < 50000; ++i) {
        pack.append("Caf\xe9 ").append(std::to_string(i));
        if (i % 10 == 0) pack.append(repeat(300));
        pack.append("\r\n");
    }
    write_file(pack_list(), pack);
    write_file(figure_list(), "Zo\xc3\xab\r\n");
    const check_result summed = check();
    EXPECT_EQ(
        summed.report,
        ends_well + at_line(1, "a line of 306 bytes (more than 253): installed as 2 lines") +
            at_line(11, "a line of 307 bytes (more than 253): installed as 2 lines") +
            at_line(21, "a line of 307 bytes (more than 253): installed as 2 lines") +
            "group21_figures.txt: 4997 more lines of more than 253 bytes, the last of them line 49991 "
            "(--all lists each)\n" +
            at_line(1,
                    "bytes that are not UTF-8, going into a figure list in UTF-8: an install puts two "
                    "encodings into one list; save the pack list as UTF-8") +
            at_line(2, "bytes that are not UTF-8: installed as they are") +
            at_line(3, "bytes that are not UTF-8: installed as they are") +
            at_line(4, "bytes that are not UTF-8: installed as they are") +
            "group21_figures.txt: 49996 more lines with bytes that are not UTF-8, the last of them line "
            "50000 (--all lists each)\n"
            "an install appends 55000 lines\n");
    EXPECT_EQ(summed.exit_status, 1);

    const check_result every = check({"--all", "--show"});
    EXPECT_EQ(every.exit_status, 1);
    EXPECT_EQ(std::count(every.report.begin(), every.report.end(), '\n'), 1 + 5000 + 1 + 49999 + 1);
    EXPECT_TRUE(every.report.starts_with(
        ends_well + at_line(1, "a line of 306 bytes (more than 253): installed as 2 lines") +
        at_line(
            1,
            "bytes that are not UTF-8, going into a figure list in UTF-8: an install puts two encodings into "
            "one list; save the pack list as UTF-8") +
        at_line(2, "bytes that are not UTF-8: installed as they are")));
    EXPECT_TRUE(every.report.ends_with(at_line(50000, "bytes that are not UTF-8: installed as they are") +
                                       "an install appends 55000 lines\n"));
    EXPECT_EQ(every.shown, install());
}

// The heaviest findings first: a pack list that gives no line before a note on its start.
TEST_F(pack_check_test, findings_that_decide_the_exit_status_come_first) {
    write_file(pack_list(), "\xef\xbb\xbf");
    write_file(figure_list(), "old\r\n");
    const check_result result = check();
    EXPECT_EQ(result.report, ends_well + on_pack_list("it holds no line: an install appends nothing") +
                                 utf8_mark_note + "an install appends 0 lines\n");
    EXPECT_EQ(result.exit_status, 2);
}

// A figure list that begins with a UTF-16 byte-order mark (Notepad's "Unicode") takes nothing
// from an install: --show shows nothing, and the install leaves the list byte for byte.
TEST_F(pack_check_test, utf16_figure_list_takes_nothing) {
    write_file(pack_list(), "Blue\n");
    write_file(figure_list(), std::string("\xff\xfeo\0l\0d\0\r\0\n\0", 12));
    const check_result result = check({"--show"});
    EXPECT_EQ(
        result.report,
        "figure list: UTF-16 (as Notepad's \"Unicode\" saves it): an install appends nothing to it; save the "
        "figure list as UTF-8 (or in the collection's 8-bit encoding) first\n"
        "an install appends 0 lines\n");
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.shown, "");
    EXPECT_EQ(install(), "");
    EXPECT_EQ(read_file(figure_list()), std::string("\xff\xfeo\0l\0d\0\r\0\n\0", 12));
}

TEST_F(pack_check_test, pack_list_that_cannot_be_read_as_a_list_is_told_why) {
    fs::create_directory(pack_list());
    check_result result = check();
    EXPECT_EQ(result.report, list_missing + on_pack_list("not a regular file: an install refuses it") +
                                 "an install appends 0 lines\n");
    EXPECT_EQ(result.exit_status, 2);
    fs::remove(pack_list());

    // Links: where this system or file system makes none, there is nothing to check.
    std::error_code error;
    write_file(collection_ / "elsewhere.txt", "a\n");
    fs::create_symlink(collection_ / "elsewhere.txt", pack_list(), error);
    if (!error) {
        result = check();
        EXPECT_EQ(result.report, list_missing + on_pack_list("a symbolic link: an install refuses it") +
                                     "an install appends 0 lines\n");
        EXPECT_EQ(result.exit_status, 2);
        fs::remove(pack_list());
    }
    write_file(figure_list(), "old\r\n");
    fs::create_hard_link(figure_list(), pack_list(), error);
    if (!error) {
        result = check();
        EXPECT_EQ(result.report,
                  ends_well + on_pack_list("it is the figure list itself: an install appends nothing") +
                      "an install appends 0 lines\n");
        EXPECT_EQ(result.exit_status, 2);
    }
}

// A pack list whose name differs from group21_figures.txt only in the case of its letters: the
// check names the file as the folder stores it. Where the file system tells the case of
// letters apart (Linux), an install finds no pack list; where it does not (Windows), an
// install takes it, but one on Linux would not. Either way --show is what the install appends.
TEST_F(pack_check_test, pack_list_named_but_for_the_case_of_its_letters_is_named) {
    struct name_case {
        const char* name;
        const char* finding_where_case_matters;  // nullptr: the plain "no pack list"
        const char* finding_where_it_does_not;
    };
    const std::vector<name_case> cases = {
        {"Group21_Figures.txt",
         "no group21_figures.txt, but Group21_Figures.txt, which differs from it only in the case of its "
         "letters: an install needs the name exactly as group21_figures.txt, and here the case of letters "
         "matters, so it appends nothing, and makes an empty figure list one folder up when there is none; "
         "rename the file",
         "named Group21_Figures.txt: an install here takes it, as this file system ignores the case of "
         "letters, but where the case matters (most Linux file systems) an install needs the name exactly as "
         "group21_figures.txt and appends nothing from this pack; rename the file"},
        {"GROUP21_FIGURES.TXT",
         "no group21_figures.txt, but GROUP21_FIGURES.TXT, which differs from it only in the case of its "
         "letters: an install needs the name exactly as group21_figures.txt, and here the case of letters "
         "matters, so it appends nothing, and makes an empty figure list one folder up when there is none; "
         "rename the file",
         "named GROUP21_FIGURES.TXT: an install here takes it, as this file system ignores the case of "
         "letters, but where the case matters (most Linux file systems) an install needs the name exactly as "
         "group21_figures.txt and appends nothing from this pack; rename the file"},
        // Names that differ in more than case are not taken for the pack list.
        {"group21-figures.txt", nullptr, nullptr},
        {"group21_figures.txt.bak", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(pack_folder());
        fs::create_directories(pack_folder());
        write_file(figure_list(), "old\r\n");
        write_file(pack_folder() / c.name, "a\n");
        const bool opens_by_the_exact_name = fs::exists(pack_list());
        const check_result plain = check();
        const check_result shown = check({"--show"});
        if (c.finding_where_case_matters == nullptr) {
            EXPECT_EQ(plain.report,
                      std::string("figure list: a regular file you may append to, ending with a line "
                                  "end\n") +
                          on_pack_list(
                              "no group21_figures.txt in this folder (the wrong folder?): an install "
                              "appends nothing, and makes an empty figure list one folder up when there is "
                              "none") +
                          "an install appends 0 lines\n");
            EXPECT_EQ(plain.exit_status, 2);
        } else if (opens_by_the_exact_name) {
            EXPECT_EQ(plain.report,
                      "figure list: a regular file you may append to, ending with a line end\n" +
                          on_pack_list(c.finding_where_it_does_not) + "an install appends 1 line\n");
            EXPECT_EQ(plain.exit_status, 1);
        } else {
            EXPECT_EQ(plain.report,
                      "figure list: a regular file you may append to, ending with a line end\n" +
                          on_pack_list(c.finding_where_case_matters) + "an install appends 0 lines\n");
            EXPECT_EQ(plain.exit_status, 2);
        }
        EXPECT_EQ(shown.report, plain.report);
        EXPECT_EQ(shown.exit_status, plain.exit_status);
        EXPECT_EQ(shown.shown, install()) << "--show is not what the install appended";
    }
    // Beside the exact name, a name that differs only in case is no finding.
    fs::remove_all(pack_folder());
    fs::create_directories(pack_folder());
    write_file(pack_list(), "a\n");
    write_file(pack_folder() / "Group21_Figures.txt", "b\n");
    if (read_file(pack_list()) == "a\n") {
        const check_result both = check();
        EXPECT_EQ(both.report,
                  "figure list: a regular file you may append to, ending with a line end\n"
                  "an install appends 1 line\n");
        EXPECT_EQ(both.exit_status, 0);
    }
}

// A figure list reached through symbolic links: the check follows them as the install does,
// to the file at their end or to where the install would make it, and exits 2 exactly when the
// install appends nothing; otherwise --show is what the install appends.
TEST_F(pack_check_test, figure_list_links_are_followed_as_the_install_follows_them) {
    std::error_code error;
    fs::create_symlink("probe_target", collection_ / "probe", error);
    if (error) GTEST_SKIP() << "this system makes no symbolic links here";
    fs::remove(collection_ / "probe");

    const fs::path store = collection_ / "store";
    struct link_case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links;  // name in the collection -> target
        std::optional<std::string> target_bytes;                 // store/list.txt, nullopt: none
        std::string report;
        int status;
        std::string appended;
    };
    const std::vector<link_case> cases = {
        {"a link to a file with a cut last line",
         {{"figure_list.txt", "store/list.txt"}},
         "old",
         std::string(ends_cut) + "an install appends 1 line\n",
         0,
         "\r\na\r\n"},
        {"a chain of two links",
         {{"figure_list.txt", "second_link"}, {"second_link", (store / "list.txt").string()}},
         "old\r\n",
         std::string(ends_well) + "an install appends 1 line\n",
         0,
         "a\r\n"},
        {"a dangling link into an existing folder",
         {{"figure_list.txt", "store/list.txt"}},
         std::nullopt,
         std::string(
             "figure list: a symbolic link to a file that is missing; an install creates that file\n") +
             "an install appends 1 line\n",
         0,
         "a\r\n"},
        {"a dangling chain into an existing folder",
         {{"figure_list.txt", "second_link"}, {"second_link", "store/list.txt"}},
         std::nullopt,
         std::string(
             "figure list: a symbolic link to a file that is missing; an install creates that file\n") +
             "an install appends 1 line\n",
         0,
         "a\r\n"},
        {"a dangling link into a missing folder",
         {{"figure_list.txt", "nowhere/list.txt"}},
         std::nullopt,
         "figure list: a symbolic link to a file that is missing, in a folder that takes no new "
         "file or is not there: an install appends nothing\n"
         "an install appends 0 lines\n",
         2,
         ""},
        {"a link loop",
         {{"figure_list.txt", "second_link"}, {"second_link", "figure_list.txt"}},
         std::nullopt,
         "figure list: a loop of symbolic links (or a chain longer than the system follows): an "
         "install appends nothing\n"
         "an install appends 0 lines\n",
         2,
         ""},
        {"a link to itself",
         {{"figure_list.txt", "figure_list.txt"}},
         std::nullopt,
         "figure list: a loop of symbolic links (or a chain longer than the system follows): an "
         "install appends nothing\n"
         "an install appends 0 lines\n",
         2,
         ""},
    };
    write_file(pack_list(), "a\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(store);
        fs::create_directory(store);
        for (const auto& [name, target] : c.links) {
            fs::remove(collection_ / name);
            fs::create_symlink(target, collection_ / name);
        }
        if (c.target_bytes) write_file(store / "list.txt", *c.target_bytes);
        const check_result plain = check();
        EXPECT_EQ(plain.report, c.report);
        EXPECT_EQ(plain.exit_status, c.status);
        // A link to a file: the file that grows is named beside the link.
        if (c.target_bytes) {
            EXPECT_EQ(plain.head,
                      "figure list: " + (fs::canonical(collection_) / "figure_list.txt").string() +
                          ", a symbolic link to " + fs::canonical(store / "list.txt").string() +
                          ", the file an install appends to");
        }
        const check_result shown = check({"--show"});
        EXPECT_EQ(shown.exit_status, c.status);
        EXPECT_EQ(shown.shown, c.status == 2 ? "" : c.appended);
        const std::string before = read_file(store / "list.txt").value_or("");
        install();
        const std::string after = read_file(store / "list.txt").value_or("");
        EXPECT_EQ(after.substr(std::min(before.size(), after.size())), c.appended) << "the install";
        EXPECT_FALSE(fs::exists(collection_ / "nowhere"));
        for (const auto& link : c.links) fs::remove(collection_ / link.first);
    }
}

// A figure list without write permission (on Windows, with the read-only attribute): the check
// says an install appends nothing when the install then appends nothing, and otherwise shows
// what it appends. Root on Linux writes such a file all the same, and so does its install. On
// Windows the check asks the attribute, which keeps every user out there; wine run by root
// lets the install write all the same, so there the check's words are held to the attribute.
TEST_F(pack_check_test, read_only_figure_list_is_told_as_the_install_meets_it) {
    write_file(pack_list(), "a\n");
    write_file(figure_list(), "old\r\n");
    const auto write_bits = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    fs::permissions(figure_list(), write_bits, fs::perm_options::remove);
    const check_result result = check({"--show"});
    const std::string appended = install();
    fs::permissions(figure_list(), fs::perms::owner_write, fs::perm_options::add);
    if (appended.empty() || READ_ONLY_BY_ATTRIBUTE) {
        EXPECT_EQ(result.report,
                  "figure list: you may not append to it: an install appends nothing\n"
                  "an install appends 0 lines\n");
        EXPECT_EQ(result.exit_status, 2);
        EXPECT_EQ(result.shown, "");
    } else {
        EXPECT_EQ(result.report, std::string(ends_well) + "an install appends 1 line\n");
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.shown, appended);
    }
}

// An install holds the figure list's lock for its run (here the test takes it as an install
// does): the check asks about it without taking it, and says that what it tells may not hold
// once that install ends. Windows has no way to ask without taking it: there the check does
// not ask, and the report is as without the lock.
TEST_F(pack_check_test, figure_list_an_install_holds_is_told_as_at_work) {
    namespace platform = support_pack::platform;
    write_file(pack_list(), "a\n");
    write_file(figure_list(), "old\r\n");
    const platform::file_handle held = platform::open_for_appending(figure_list().string().c_str());
    ASSERT_NE(held, platform::no_file);
    platform::file_lock lock;
    ASSERT_EQ(platform::try_lock(held, lock), platform::lock_attempt::had);
    for (const bool held_now : {true, false}) {
        SCOPED_TRACE(held_now ? "the lock held" : "the lock let go");
        const bool locked = held_now && INSTALL_AT_WORK_TOLD;
        const check_result result = check();
        EXPECT_EQ(
            result.report,
            std::string(ends_well) +
                (locked ? "figure list: an install is at work on it now (it holds the figure list's lock): "
                          "what is told of it may not hold once that install ends; run the check again "
                          "then\n"
                        : "") +
                "an install appends 1 line\n");
        EXPECT_EQ(result.exit_status, locked ? 2 : 0);
        platform::unlock(held, lock);
    }
    EXPECT_TRUE(platform::close(held));
}

TEST_F(pack_check_test, figure_list_that_is_a_folder_takes_nothing) {
    write_file(pack_list(), "a\n");
    fs::create_directory(figure_list());
    const check_result result = check();
    EXPECT_EQ(result.report,
              "figure list: not a regular file: an install appends nothing\n"
              "an install appends 0 lines\n");
    EXPECT_EQ(result.exit_status, 2);
}

TEST_F(pack_check_test, a_named_folder_is_checked_as_the_current_one_and_the_wrong_folder_is_told) {
    write_file(pack_list(), "a\n");
    const check_result named = check({"pack"}, collection_);
    EXPECT_EQ(named.report, std::string(list_missing) + "an install appends 1 line\n");
    EXPECT_EQ(named.exit_status, 0);
    // Run in the collection itself: no pack list there, and the figure list it names is one
    // folder further up, which the check does not make.
    const fs::path one_further_up = collection_.parent_path() / "figure_list.txt";
    const entry further_up_before = look_at(one_further_up);
    const program_result wrong = run(CHECKER_PATH, {}, collection_);
    EXPECT_NE(
        as_text(wrong.output)
            .find(on_pack_list("no group21_figures.txt in this folder (the wrong folder?): an install "
                               "appends nothing, and makes an empty figure list one folder up when there "
                               "is none")),
        std::string::npos)
        << wrong.output;
    EXPECT_EQ(wrong.exit_status, 2);
    EXPECT_EQ(look_at(one_further_up), further_up_before) << "made or changed a figure list";
    EXPECT_FALSE(fs::exists(figure_list()));
}

TEST_F(pack_check_test, options_as_users_expect) {
    struct option_case {
        std::vector<std::string> arguments;
        std::string output_start;
        int status;
    };
    const std::vector<option_case> cases = {
        {{"--help"}, "Usage: support_pack_check [--show] [--all] [PACK_FOLDER]\n", 0},
        {{"--version"}, std::string("support_pack_check " SUPPORT_PACK_VERSION "\n"), 0},
        {{"--bogus"}, "support_pack_check: unknown option --bogus\nTry support_pack_check --help.\n", 2},
        {{"one", "two"},
         "support_pack_check: only one pack folder may be named\nTry support_pack_check --help.\n",
         2},
        {{"no such folder"},
         "support_pack_check: cannot enter the folder no such folder: it is missing\n",
         2},
        {{"group21_figures.txt"},
         "support_pack_check: cannot enter the folder group21_figures.txt: it is not a folder\n",
         2},
    };
    write_file(pack_list(), "a\n");  // a file, named where a folder is asked for
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        const program_result result = run(CHECKER_PATH, c.arguments, pack_folder());
        EXPECT_TRUE(as_text(result.output).starts_with(c.output_start)) << result.output;
        EXPECT_EQ(result.exit_status, c.status);
    }
    EXPECT_FALSE(fs::exists(figure_list()));
}

}  // namespace
