// The check's report: every finding it can tell is one row of a table (report.cpp) that gives
// its words and its weight; the code that detects a finding only raises its row. The report
// streams out as it is made, so its memory does not grow with what the pack list holds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pack_check.h"
#include "text.h"

namespace support_pack_check {

// What the check can find. The figure list's are told on a line of their own at the report's
// start; the pack list's each after "group21_figures.txt:LINE: ", in the order of its lines.
enum class finding {
    // How the figure list stands.
    figure_list_missing,
    figure_list_cannot_be_made,
    figure_list_link_to_missing,
    figure_list_link_to_missing_cannot_be_made,
    figure_list_link_to_missing_unknown,
    figure_list_link_loop,
    figure_list_not_regular,
    figure_list_read_only,
    figure_list_utf16,
    figure_list_empty,
    figure_list_ends_well,
    figure_list_ends_cut,
    figure_list_ends_with_cr,
    figure_list_end_unknown,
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
    installed_already,          // numbers: the figure list's line it stands at
    installed_already_lines,    // numbers: the first line, how many, the last
    utf8_mark,
    utf16le_without_mark,
    utf16be_without_mark,
    zero_byte,                   // numbers: the bytes lost after it
    zero_bytes,                  // numbers: the bytes lost, the pieces that hold one
    end_of_text,                 // numbers: the bytes after it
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

// What a finding's words take: numbers, in the order its row uses them, and a name.
struct finding_details {
    std::uint64_t numbers[3] = {};
    const char* name = "";
};

// The weight of a finding: how the check ends when it is the heaviest.
exit_status weight_of(finding f);

// The report and the exit status it comes to. The figure list's lines wait in `body` until
// the report starts, after the bytes that --show writes; from then on each line is passed on
// as it is made. Lines are passed on a block at a time: standard error, where the report goes
// with --show, keeps no buffer of its own.
class check_report {
   public:
    // The report goes to `to`; where memory runs out for a line, `err` says so instead.
    check_report(output& to, output& err) : to_(to), err_(err) {}
    check_report(const check_report&) = delete;
    check_report& operator=(const check_report&) = delete;

    text body;
    exit_status status = as_written;

    void weigh(exit_status weight) {
        if (weight > status) status = weight;
    }
    // A finding on the figure list, into `body`.
    void figure_list(finding f);
    // Passes on what waits in `body`. Every line after it goes out as it is made.
    void start() { put(body); }
    // A finding on the pack list's line `line`.
    void raise(finding f, std::uint64_t line, const finding_details& details = {});
    // The report's last line: with it, everything is written.
    void end(const text& line) {
        put(line);
        pass_on();
    }

   private:
    void put(const text& line);
    void pass_on();

    static constexpr std::size_t block_size = 4096;

    output& to_;
    output& err_;
    text line_;  // the finding being made, its room kept from one finding to the next
    char block_[block_size];
    std::size_t filled_ = 0;  // bytes of `block_` not yet passed on
};

}  // namespace support_pack_check
