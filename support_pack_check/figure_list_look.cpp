// The look at the figure list.
#include "figure_list_look.h"

#include "text_line_files.h"

namespace support_pack_check {

namespace platform = support_pack::platform;

figure_list_standing standing_of(const check_platform::append_target& target, bool in_utf16) {
    if (target.link_loop) return {finding::figure_list_link_loop, false};
    if (target.dangling_link) {
        if (target.where_unknown) return {finding::figure_list_link_to_missing_unknown, target.may_append};
        return target.may_append
                   ? figure_list_standing{finding::figure_list_link_to_missing, true}
                   : figure_list_standing{finding::figure_list_link_to_missing_cannot_be_made, false};
    }
    if (!target.exists) {
        return target.may_append ? figure_list_standing{finding::figure_list_missing, true}
                                 : figure_list_standing{finding::figure_list_cannot_be_made, false};
    }
    if (!target.regular_file) return {finding::figure_list_not_regular, false};
    if (!target.may_append) return {finding::figure_list_read_only, false};
    if (in_utf16) return {finding::figure_list_utf16, false};
    if (target.size == 0) return {finding::figure_list_empty, true};
    if (!target.end_known) return {finding::figure_list_end_unknown, true};
    const char* const owed = support_pack::line_end_owed_after(target.last_byte);
    const finding said = *owed == '\0'     ? finding::figure_list_ends_well
                         : owed[0] == '\n' ? finding::figure_list_ends_with_cr
                                           : finding::figure_list_ends_cut;
    return {said, true, owed};
}

namespace {

// How bytes that are not UTF-8 would clash with a figure list of this encoding; none where its
// bytes are not UTF-8 either.
std::optional<finding> not_utf8_clash(figure_encoding encoding) {
    switch (encoding) {
        case figure_encoding::empty:
            return finding::not_utf8_into_empty;
        case figure_encoding::ascii:
            return finding::not_utf8_into_ascii;
        case figure_encoding::utf8:
            return finding::not_utf8_into_utf8;
        case figure_encoding::not_utf8:
            break;
    }
    return std::nullopt;
}

}  // namespace

figure_list_look look_at_figure_bytes(const check_platform::append_target& target,
                                      platform::file_handle figure_bytes, const appended_lines& appended,
                                      platform::readable_file pack_bytes) {
    figure_list_look look;
    if (!target.exists) {
        look.clash.what = finding::not_utf8_into_missing;
        return look;
    }
    figure_encoding encoding = figure_encoding::empty;
    if (target.size > 0) {
        if (figure_bytes == platform::no_file) return look;
        figure_list_scan figures(appended);
        const bool whole = scan_figure_list(figure_bytes, target.size, figures);
        look.installed_at = figures.found_at();
        if (!whole) return look;
        encoding = figures.encoding();
    }
    if (encoding != figure_encoding::not_utf8) {
        // The pack list's first line that is not UTF-8 is told as the scan comes to it.
        look.clash.what = not_utf8_clash(encoding);
        return look;
    }
    // UTF-8 going into another encoding: told at the first character past ASCII, once the
    // whole pack list is known to be UTF-8.
    if (pack_bytes.file == platform::no_file) return look;
    const pack_list_encoding pack = encoding_of_pack_list(pack_bytes);
    // The report's scan reads the pack list again from its start.
    const bool rewound = platform::move_to_start(pack_bytes.file);
    if (rewound && pack.first_not_utf8 == 0 && pack.first_past_ascii != 0) {
        look.clash = {finding::utf8_into_other, pack.first_past_ascii};
    }
    return look;
}

}  // namespace support_pack_check
