// The check's report: every finding it can tell is one row of a table (report.cpp) that gives
// its place, its words and its weight; the code that detects a finding only raises its row.
// The report is summed up as a linter sums up: each kind of finding on its first few lines,
// then one line that says how many more lines have it and where the last is, the findings
// that decide the exit status first. What it keeps for that is the same for a pack list with a
// million findings as for one with none. Asked for every line, it streams each out as found.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pack_check.h"
#include "text.h"

namespace support_pack_check {

// What the check can find. Each is told on a "figure list:" line, a "pack list:" line, or
// after "group21_figures.txt:LINE: " for a line of the pack list (the table says which).
enum class finding {
    // How the figure list stands.
    figure_list_missing,
    figure_list_cannot_be_made,
    figure_list_link_to_missing,
    figure_list_link_to_missing_cannot_be_made,
    figure_list_link_to_missing_unknown,
    figure_list_missing_on_share,          // where the share's server decides
    figure_list_link_to_missing_on_share,  // ... likewise
    figure_list_link_loop,
    figure_list_not_regular,
    figure_list_read_only,
    figure_list_empty,
    figure_list_ends_well,
    figure_list_ends_cut,
    figure_list_ends_with_cr,
    figure_list_end_unknown,
    // Who decides whether an install may write it.
    figure_list_rights_on_share,
    // What the figure list holds already.
    figure_list_utf16_mark,
    figure_list_utf16,                 // without a mark
    figure_list_zero_bytes,            // numbers: how many, the line of the first
    figure_list_mark_inside,           // numbers: the line
    figure_list_lone_cr,               // numbers: how many, the line of the first
    figure_list_other_encoding,        // numbers: the line
    figure_list_other_encoding_lines,  // numbers: the first line, how many more
    figure_list_changed,
    figure_list_install_at_work,
    installed_already,        // numbers: the line
    installed_already_lines,  // numbers: the first line, how many, the last
    installed_already_again,  // ... and how many more copies, the first line of the last
    installed_already_lines_again,
    install_cut_short,        // numbers: the line
    install_cut_short_lines,  // numbers: the first line, the last, how many
    // Why the pack list gives no line.
    no_pack_list,
    pack_list_name_case_missing,  // the name: a file whose name differs only in case
    pack_list_is_a_link,
    pack_list_not_regular,
    pack_list_unreadable,
    pack_list_is_figure_list,
    utf16_mark,
    no_lines,
    // What an install changes or adds twice.
    pack_list_name_case_opens,  // the name: the pack list's, as the folder stores it
    utf8_mark,
    utf16le_without_mark,
    utf16be_without_mark,
    mark_inside,
    control_bytes,               // the name: the bytes, named
    control_bytes_escape,        // ... ESC among them
    zero_byte,                   // numbers: the bytes lost after it
    zero_bytes,                  // numbers: the bytes lost, the lines that hold one
    end_of_text,                 // numbers: the lines of the file after it, the bytes after it
    long_line,                   // numbers, for each long_line row: the bytes, the lines installed
    long_line_split,             // ... and one split inside a character
    long_line_then_empty,        // ... its 254 bytes, then an empty line
    long_line_then_empty_split,  // ... both
    long_line_pieces_then_empty,
    long_line_pieces_then_empty_split,  // numbers: the bytes, the lines, the lines of 254 bytes
    lone_cr,
    lines_joined,  // numbers: the lines of the file that become one
    // Bytes that are not UTF-8 (at the first line that holds them, going into a figure list in
    // UTF-8, of ASCII alone, empty or missing), or in UTF-8 going into one that is not.
    not_utf8,
    not_utf8_into_utf8,
    not_utf8_into_ascii,
    not_utf8_into_empty,
    not_utf8_into_missing,
    utf8_into_other,
};

// What a finding's words take: numbers, in the order its row uses them, and a name (for how
// the figure list stands: who may append to it, as far as the check can tell).
struct finding_details {
    std::uint64_t numbers[5] = {};
    const char* name = "";
};

// The weight of a finding: how the check ends when it is the heaviest.
exit_status weight_of(finding f);

// The report and the exit status it comes to. Summed up, it is written at its end; with every
// line asked for, what is raised before `start` waits in a block until then (after the bytes
// that --show writes), and every line after it goes out as it is made. Lines are passed on a
// block at a time: standard error, where the report goes with --show, keeps no buffer of its
// own.
class check_report {
   public:
    // The report goes to `to`; where memory runs out for a line, `err` says so instead.
    // `every_line`: each finding on each line, in the order of the lines, as found.
    check_report(output& to, output& err, bool every_line);
    check_report(const check_report&) = delete;
    check_report& operator=(const check_report&) = delete;
    ~check_report();

    exit_status status = as_written;

    void weigh(exit_status weight) {
        if (weight > status) status = weight;
    }
    // The report's first line: where the figure list is.
    void head(const text& line);
    // From here on, with every line asked for, each line goes out as it is made.
    void start();
    // A finding; `line` is the pack list's line for a finding on a line, and unused otherwise.
    void raise(finding f, const finding_details& details = {}, std::uint64_t line = 0);
    // The report's last line: with it, everything is written.
    void end(const text& line);

   private:
    struct summary;
    void tell(finding f, const finding_details& details, std::uint64_t line);
    void put(const text& line);
    void pass_on();

    static constexpr std::size_t block_size = 4096;

    output& to_;
    output& err_;
    bool every_line_;
    bool started_ = false;
    summary* summary_ = nullptr;  // what the summed-up report keeps, on the heap
    text line_;                   // the finding being made, its room kept from one to the next
    text waiting_;                // with every line asked for: what was raised before `start`
    char block_[block_size];
    std::size_t filled_ = 0;  // bytes of `block_` not yet passed on
};

}  // namespace support_pack_check
