// The table of findings, and the report that tells them.
#include "report.h"

#include <cstring>

#include "installer_rules.h"
#include "messages.h"

namespace support_pack_check {

namespace {

// A finding's row: its weight and its words. In the words, {0} to {2} stand for the numbers of
// its details, {name} for their name and {pack list} for the pack list's name.
struct finding_row {
    finding name;
    exit_status weight;
    const char* words;
};

constexpr finding_row rows[] = {
    {finding::figure_list_missing, as_written, "figure list: missing; an install creates it"},
    {finding::figure_list_cannot_be_made, nothing_or_unknown,
     "figure list: missing, and its folder takes no new file: an install appends nothing"},
    {finding::figure_list_link_to_missing, as_written,
     "figure list: a symbolic link to a file that is missing; an install creates that file"},
    {finding::figure_list_link_to_missing_cannot_be_made, nothing_or_unknown,
     "figure list: a symbolic link to a file that is missing, in a folder that takes no new file or is not "
     "there: an install appends nothing"},
    {finding::figure_list_link_to_missing_unknown, nothing_or_unknown,
     "figure list: a symbolic link to a file that is missing; where an install would make it cannot be told "
     "here"},
    {finding::figure_list_link_loop, nothing_or_unknown,
     "figure list: a loop of symbolic links (or a chain longer than the system follows): an install appends "
     "nothing"},
    {finding::figure_list_not_regular, nothing_or_unknown,
     "figure list: not a regular file: an install appends nothing"},
    {finding::figure_list_read_only, nothing_or_unknown,
     "figure list: you may not append to it: an install appends nothing"},
    {finding::figure_list_utf16, nothing_or_unknown,
     "figure list: in UTF-16 (as Notepad's \"Unicode\" saves it): an install appends nothing; save the "
     "figure list as UTF-8 (or in the collection's 8-bit encoding) first"},
    {finding::figure_list_empty, as_written, "figure list: a regular file you may append to, empty"},
    {finding::figure_list_ends_well, as_written,
     "figure list: a regular file you may append to, ending with a line end"},
    {finding::figure_list_ends_cut, as_written,
     "figure list: a regular file you may append to, but its last line has no line end: an install ends it "
     "with CR LF before the pack's first line"},
    {finding::figure_list_ends_with_cr, as_written,
     "figure list: a regular file you may append to, but its last line ends with a CR alone: an install puts "
     "an LF after it before the pack's first line"},
    {finding::figure_list_end_unknown, nothing_or_unknown,
     "figure list: a regular file you may append to, but how it ends cannot be read"},

    {finding::no_pack_list, nothing_or_unknown,
     "no pack list in this folder (the wrong folder?): an install appends nothing, and makes an empty figure "
     "list one folder up when there is none"},
    {finding::pack_list_name_case_missing, nothing_or_unknown,
     "no {pack list}, but {name}, which differs from it only in the case of its letters: an install needs "
     "the "
     "name exactly as {pack list}, and here the case of letters matters, so it appends nothing, and makes an "
     "empty figure list one folder up when there is none; rename the file"},
    {finding::pack_list_is_a_link, nothing_or_unknown,
     "the pack list is a symbolic link: an install refuses it"},
    {finding::pack_list_not_regular, nothing_or_unknown,
     "the pack list is not a regular file: an install refuses it"},
    {finding::pack_list_unreadable, nothing_or_unknown,
     "the pack list cannot be read: an install appends nothing"},
    {finding::pack_list_is_figure_list, nothing_or_unknown,
     "the pack list is the figure list itself: an install appends nothing"},
    {finding::utf16_mark, nothing_or_unknown,
     "a UTF-16 byte-order mark: an install refuses the pack list; save it as UTF-8"},
    {finding::no_lines, nothing_or_unknown, "the pack list holds no line: an install appends nothing"},

    {finding::pack_list_name_case_opens, changed,
     "the pack list is named {name}: an install on this system takes it, but on Linux, where the case of "
     "letters matters, an install needs the name exactly as {pack list} and appends nothing from this pack; "
     "rename the file"},
    {finding::installed_already, changed,
     "the figure list holds the line an install appends already, as its line {0}: an install adds it again"},
    {finding::installed_already_lines, changed,
     "the figure list holds the {1} lines an install appends already, as its lines {0} to {2}: an install "
     "adds them again"},
    {finding::utf8_mark, changed, "a UTF-8 byte-order mark: an install drops it"},
    {finding::utf16le_without_mark, changed,
     "UTF-16 (little-endian) without a byte-order mark: an install cuts every line at its first zero byte; "
     "save it as UTF-8"},
    {finding::utf16be_without_mark, changed,
     "UTF-16 (big-endian) without a byte-order mark: an install cuts every line at its first zero byte; save "
     "it as UTF-8"},
    {finding::zero_byte, changed,
     "a zero byte: it and the {0} bytes after it in its piece are not installed"},
    {finding::zero_bytes, changed,
     "a zero byte in each of {1} of its pieces: each and the {0} bytes after them in its pieces are not "
     "installed"},
    {finding::end_of_text, changed, "0x1A ends the pack list here: the {0} bytes after it are not installed"},
    {finding::long_line, changed, "a line of {0} bytes (more than 253): installed as {1} lines"},
    {finding::long_line_split, changed,
     "a line of {0} bytes (more than 253): installed as {1} lines, one of the splits inside a UTF-8 "
     "character"},
    {finding::long_line_then_empty, changed,
     "a line of {0} bytes (more than 253): installed as {1} lines: its 254 bytes, then an empty line"},
    {finding::long_line_then_empty_split, changed,
     "a line of {0} bytes (more than 253): installed as {1} lines: its 254 bytes, then an empty line, one of "
     "the splits inside a UTF-8 character"},
    {finding::long_line_pieces_then_empty, changed,
     "a line of {0} bytes (more than 253): installed as {1} lines: {2} of 254 bytes, then an empty line"},
    {finding::long_line_pieces_then_empty_split, changed,
     "a line of {0} bytes (more than 253): installed as {1} lines: {2} of 254 bytes, then an empty line, one "
     "of the splits inside a UTF-8 character"},
    {finding::lone_cr, changed, "a CR not followed by LF: an install drops it"},
    {finding::lines_joined, changed,
     "a CR alone between lines (old Mac line ends): an install drops it, and {0} lines of the file become "
     "one "
     "line"},

    {finding::not_utf8, as_written, "bytes that are not UTF-8: installed as they are"},
    {finding::not_utf8_into_utf8, changed,
     "bytes that are not UTF-8, going into a figure list in UTF-8: an install puts two encodings into one "
     "list; save the pack list as UTF-8"},
    {finding::not_utf8_into_ascii, changed,
     "bytes that are not UTF-8, going into a figure list of ASCII alone, which reads as UTF-8: after an "
     "install it no longer does; save the pack list as UTF-8"},
    {finding::not_utf8_into_empty, changed,
     "bytes that are not UTF-8, going into an empty figure list: after an install it is not UTF-8, and packs "
     "in UTF-8 put a second encoding into it; save the pack list as UTF-8"},
    {finding::not_utf8_into_missing, changed,
     "bytes that are not UTF-8, going into the figure list that an install makes: it is then not UTF-8, and "
     "packs in UTF-8 put a second encoding into it; save the pack list as UTF-8"},
    {finding::utf8_into_other, changed,
     "characters in UTF-8, going into a figure list that is not UTF-8 (another encoding, such as Latin-1): "
     "an "
     "install puts two encodings into one list; save the pack list in the figure list's encoding"},
};

// Each finding's row stands at the finding's own place in the table.
constexpr bool rows_in_order() {
    for (std::size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        if (static_cast<std::size_t>(rows[i].name) != i) return false;
    }
    return true;
}
static_assert(rows_in_order() &&
                  sizeof rows / sizeof rows[0] == static_cast<std::size_t>(finding::utf8_into_other) + 1,
              "one row for each finding, in the order of the findings");

const finding_row& row_of(finding f) { return rows[static_cast<std::size_t>(f)]; }

// Adds a row's words to `to`, each placeholder replaced by what it stands for.
void add_words(text& to, const char* words, const finding_details& details) {
    const char* rest = words;
    for (const char* open = std::strchr(rest, '{'); open != nullptr; open = std::strchr(rest, '{')) {
        const char* const close = std::strchr(open, '}');
        to.add(rest, static_cast<std::size_t>(open - rest));
        const std::size_t length = static_cast<std::size_t>(close - open - 1);
        if (length == 1 && open[1] >= '0' && open[1] <= '2') {
            to.add(details.numbers[open[1] - '0']);
        } else if (std::strncmp(open + 1, "name", length) == 0) {
            to.add(details.name);
        } else {
            to.add(support_pack::pack_list_path);
        }
        rest = close + 1;
    }
    to.add(rest);
}

}  // namespace

exit_status weight_of(finding f) { return row_of(f).weight; }

void check_report::figure_list(finding f) {
    weigh(weight_of(f));
    body.add(row_of(f).words).add('\n');
}

void check_report::raise(finding f, std::uint64_t line, const finding_details& details) {
    weigh(weight_of(f));
    line_.clear();
    line_.add(support_pack::pack_list_path).add(':').add(line).add(": ");
    add_words(line_, row_of(f).words, details);
    put(line_.add('\n'));
}

void check_report::put(const text& line) {
    if (line.failed()) {
        weigh(nothing_or_unknown);
        pass_on();
        err_.write(messages::out_of_memory, std::strlen(messages::out_of_memory));
        return;
    }
    if (line.size() > sizeof block_ - filled_) pass_on();
    if (line.size() > sizeof block_) {
        to_.write(line.data(), line.size());
        return;
    }
    std::memcpy(block_ + filled_, line.data(), line.size());
    filled_ += line.size();
}

void check_report::pass_on() {
    if (filled_ > 0) to_.write(block_, filled_);
    filled_ = 0;
}

}  // namespace support_pack_check
