// The pack check: the run of a check, from the command line to the report's last line.
#include "pack_check.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "check_platform.h"
#include "figure_list_look.h"
#include "figure_list_scan.h"
#include "installer_rules.h"
#include "messages.h"
#include "pack_list_scan.h"
#include "platform/platform.h"
#include "report.h"
#include "text.h"
#include "text_line_files.h"

namespace support_pack_check {

namespace {

namespace platform = support_pack::platform;
using support_pack::figure_list_path;
using support_pack::pack_list_path;

constexpr std::size_t path_room = 4096;

// Why a folder named on the command line could not be entered.
const char* why_not_entered(check_platform::folder_entry entry) {
    switch (entry) {
        case check_platform::folder_entry::missing:
            return messages::folder_missing;
        case check_platform::folder_entry::not_a_folder:
            return messages::folder_not_a_folder;
        case check_platform::folder_entry::not_permitted:
            return messages::folder_not_permitted;
        case check_platform::folder_entry::entered:
        case check_platform::folder_entry::refused:
            break;
    }
    return messages::folder_refused;
}

void write(output& to, const char* message) { to.write(message, std::strlen(message)); }

// Writes a text put together on the heap, or where memory ran out on the way, says so on `err`
// instead. Gives the exit status: `status`, or that the check cannot tell.
int write(output& to, output& err, const text& message, int status) {
    if (message.failed()) {
        write(err, messages::out_of_memory);
        return nothing_or_unknown;
    }
    to.write(message.data(), message.size());
    return status;
}

// What the command line asks for: a report, with --show the bytes an install appends too, on
// the pack in `folder` (nullptr: the current folder); or nothing more, the run ending at once
// with `status` (--help, --version, an argument it does not take).
struct request {
    bool show = false;
    bool all = false;
    const char* folder = nullptr;
    bool ended = false;
    int status = as_written;
};

request read_arguments(int argc, const char* const* argv, output& out, output& err) {
    request asked;
    bool options_ended = false;
    const auto end = [&](int status) {
        asked.ended = true;
        asked.status = status;
        return asked;
    };
    for (int i = 1; i < argc; ++i) {
        const char* const argument = argv[i];
        const bool option = !options_ended && argument[0] == '-' && argument[1] != '\0';
        if (option && std::strcmp(argument, "--") == 0) {
            options_ended = true;
        } else if (option && std::strcmp(argument, "--help") == 0) {
            return end(write(out, err, messages::usage(), as_written));
        } else if (option && std::strcmp(argument, "--version") == 0) {
            return end(write(out, err, messages::version(SUPPORT_PACK_VERSION), as_written));
        } else if (option && std::strcmp(argument, "--show") == 0) {
            asked.show = true;
        } else if (option && std::strcmp(argument, "--all") == 0) {
            asked.all = true;
        } else if (option) {
            return end(write(err, err, messages::unknown_option(argument), nothing_or_unknown));
        } else if (asked.folder != nullptr) {
            write(err, messages::two_folders);
            return end(nothing_or_unknown);
        } else {
            asked.folder = argument;
        }
    }
    return asked;
}

// The figure list's full path, the report's first line; for a symbolic link, the file at its
// end too, which is the file that grows.
text where_the_figure_list_is() {
    char where[path_room];
    if (!check_platform::full_path(figure_list_path, where, sizeof where))
        return messages::figure_list_where_unknown();
    char end[path_room];
    if (check_platform::kind_at(figure_list_path) == check_platform::path_kind::link &&
        check_platform::final_path(figure_list_path, end, sizeof end)) {
        return messages::figure_list_linked(where, end);
    }
    return messages::figure_list_at(where);
}

// The pack list as an install meets it: refused by the installer's reader or not; its bytes as
// they are, opened once more; and whether it is the figure list itself, which an install does
// not copy.
struct pack_list_opening {
    bool refused = false;
    platform::readable_file bytes;
    bool is_figure_list = false;
};

pack_list_opening open_pack_list(support_pack::line_reader& reader) {
    pack_list_opening pack;
    reader.open(pack_list_path);
    pack.refused = reader.state().broken;
    if (!pack.refused) pack.bytes = platform::open_for_reading(pack_list_path);
    pack.is_figure_list =
        pack.bytes.file != platform::no_file &&
        check_platform::same_file_as(pack.bytes.file, figure_list_path) == platform::file_sameness::same;
    return pack;
}

// The installer's copy loop, appending to nothing, or to `out` for --show, after the line end
// the figure list's last line lacks: before the report, which then follows the shown bytes where
// both go to one file. Gives how many lines an install appends, kept in `appended`.
std::uint64_t copy_as_an_install(support_pack::line_reader& reader, bool show, const char* owed_line_end,
                                 appended_lines& appended, output& out) {
    std::uint64_t lines = 0;
    while (!reader.state().failed_or_broken()) {
        char line[support_pack::line_buffer_size];
        reader.read_line(line, support_pack::piece_limit, support_pack::delimiter);
        if (reader.state().failed_or_broken()) continue;
        if (show && lines == 0) out.write(owed_line_end, std::strlen(owed_line_end));
        ++lines;
        const std::size_t length = std::strlen(line);
        appended.add(line, length);
        if (show) {
            out.write(line, length);
            out.write("\r\n", 2);
        }
    }
    return lines;
}

// What the figure list's bytes told: what it holds already, and where the pack's lines stand in
// it already.
void tell_figure_bytes(check_report& report, const figure_list_look& figures, std::uint64_t lines) {
    if (figures.utf16) return report.raise(finding::figure_list_utf16);
    const figure_list_facts& facts = figures.facts;
    if (facts.changed) report.raise(finding::figure_list_changed);
    if (facts.zero_bytes > 0)
        report.raise(finding::figure_list_zero_bytes, {{facts.zero_bytes, facts.first_zero_line}});
    if (facts.mark_line > 0) report.raise(finding::figure_list_mark_inside, {{facts.mark_line}});
    if (facts.lone_crs > 0)
        report.raise(finding::figure_list_lone_cr, {{facts.lone_crs, facts.first_lone_cr_line}});
    if (facts.other_lines > 0) {
        report.raise(facts.other_lines == 1 ? finding::figure_list_other_encoding
                                            : finding::figure_list_other_encoding_lines,
                     {{facts.first_other_line, facts.other_lines - 1}});
    }
    if (facts.copies > 0) {
        const std::uint64_t from = facts.first_copy;
        const bool one_line = lines == 1;
        const finding f = facts.copies == 1
                              ? (one_line ? finding::installed_already : finding::installed_already_lines)
                          : one_line ? finding::installed_already_again
                                     : finding::installed_already_lines_again;
        report.raise(f, {{from, lines, from + lines - 1, facts.copies - 1, facts.last_copy}});
    }
    if (facts.cut_lines == 1) {
        report.raise(finding::install_cut_short, {{facts.cut_from}});
    } else if (facts.cut_lines > 1) {
        report.raise(finding::install_cut_short_lines,
                     {{facts.cut_from, facts.cut_from + facts.cut_lines - 1, facts.cut_lines}});
    }
}

// The report's findings on the pack list: why it gives no line, or what it is named, whether it
// stands in the figure list already, and its lines, as the scan of its bytes comes to them.
void tell_pack_list(check_report& report, const pack_list_opening& pack, const figure_list_look& figures,
                    std::uint64_t lines) {
    pack_list_names names;
    if (pack.refused) {
        // Missing where a name differs only in case: on a system where that matters.
        const check_platform::path_kind kind = check_platform::kind_at(pack_list_path);
        const char* const other =
            kind == check_platform::path_kind::nothing ? name_but_for_case(names) : nullptr;
        if (other != nullptr) {
            report.raise(finding::pack_list_name_case_missing, {.name = other});
        } else {
            report.raise(refusal(kind));
        }
        return;
    }
    if (pack.bytes.file == platform::no_file) return report.raise(finding::pack_list_unreadable);
    if (pack.is_figure_list) return report.raise(finding::pack_list_is_figure_list);
    // Opened by a name that differs only in case: on a file system where that does not matter.
    if (const char* const other = name_but_for_case(names); other != nullptr) {
        report.raise(finding::pack_list_name_case_opens, {.name = other});
    }
    tell_figure_bytes(report, figures, lines);
    scan_pack_list(pack.bytes, report, figures.clash);
}

}  // namespace

int run_check(int argc, const char* const* argv, output& out, output& err) {
    const request asked = read_arguments(argc, argv, out, err);
    if (asked.ended) return asked.status;
    // The bytes an install would append go out as they are; the report stays text.
    if (asked.show) check_platform::binary_standard_output();
    if (asked.folder != nullptr) {
        const check_platform::folder_entry entry = check_platform::enter_folder(asked.folder);
        if (entry != check_platform::folder_entry::entered) {
            return write(err, err, messages::cannot_enter(asked.folder, why_not_entered(entry)),
                         nothing_or_unknown);
        }
    }
    check_report report(asked.show ? err : out, err, asked.all);

    // ---- The figure list where an append lands, looked at without opening it for writing, and
    // held open for the scan of its bytes, once the appended lines are known.
    report.head(where_the_figure_list_is());
    platform::file_handle figure_bytes = platform::no_file;
    const check_platform::append_target target =
        check_platform::look_at_append_target(figure_list_path, &figure_bytes);
    const figure_list_standing figure_list = standing_of(target, figure_bytes);
    report.raise(figure_list.said, {.name = figure_list.who_may_append});
    if (figure_list.rights_on_share) report.raise(finding::figure_list_rights_on_share);
    if (target.install_at_work) report.raise(finding::figure_list_install_at_work);

    // ---- The pack list, through the installer's reader, copied as an install copies it.
    support_pack::line_reader reader;
    const pack_list_opening pack = open_pack_list(reader);
    const bool copying = figure_list.takes_lines && !pack.refused && !pack.is_figure_list;
    appended_lines appended;
    const std::uint64_t lines =
        copying ? copy_as_an_install(reader, asked.show, figure_list.owed_line_end, appended, out) : 0;
    reader.close();

    // ---- The figure list's bytes, where lines go into it: their encoding, and whether the
    // appended lines stand in it already.
    const figure_list_look figures = copying && lines > 0
                                         ? look_at_figure_bytes(target, figure_bytes, appended, pack.bytes)
                                         : figure_list_look{};
    if (figure_bytes != platform::no_file) platform::close(figure_bytes);

    // ---- The report: the figure list, the findings on the pack list, and how many lines an
    // install appends.
    report.start();
    tell_pack_list(report, pack, figures, lines);
    if (pack.bytes.file != platform::no_file) platform::close(pack.bytes.file);
    if (copying && lines == 0) report.raise(finding::no_lines);
    report.end(messages::lines_appended(lines));
    return report.status;
}

}  // namespace support_pack_check
