// The look at the figure list.
#include "figure_list_look.h"

#include <cstddef>
#include <cstring>

#include "installer_rules.h"
#include "text_line_files.h"

namespace support_pack_check {

namespace platform = support_pack::platform;

namespace {

// Whether the open figure list begins with a UTF-16 byte-order mark.
bool begins_with_utf16_mark(platform::file_handle file) {
    unsigned char start[2] = {};
    std::size_t have = 0;
    while (have < sizeof start) {
        const std::ptrdiff_t got = check_platform::read_at(file, have, start + have, sizeof start - have);
        if (got <= 0) break;
        have += static_cast<std::size_t>(got);
    }
    return have == sizeof start && (std::memcmp(start, support_pack::utf16_little_endian_mark, 2) == 0 ||
                                    std::memcmp(start, support_pack::utf16_big_endian_mark, 2) == 0);
}

}  // namespace

figure_list_standing standing_of(const check_platform::append_target& target,
                                 platform::file_handle figure_bytes) {
    if (target.link_loop) return {finding::figure_list_link_loop, false};
    // A "no" is the client's own and holds (it keeps the append from the server); a "yes" on
    // a share whose server decides is only the client's guess, and is not told as an answer.
    const bool servers_call = target.may_append && target.rights_on_server;
    if (target.dangling_link) {
        if (target.where_unknown) return {finding::figure_list_link_to_missing_unknown, target.may_append};
        if (servers_call) return {finding::figure_list_link_to_missing_on_share, true};
        return target.may_append
                   ? figure_list_standing{finding::figure_list_link_to_missing, true}
                   : figure_list_standing{finding::figure_list_link_to_missing_cannot_be_made, false};
    }
    if (!target.exists) {
        if (servers_call) return {finding::figure_list_missing_on_share, true};
        return target.may_append ? figure_list_standing{finding::figure_list_missing, true}
                                 : figure_list_standing{finding::figure_list_cannot_be_made, false};
    }
    if (!target.regular_file) return {finding::figure_list_not_regular, false};
    if (!target.may_append) return {finding::figure_list_read_only, false};
    figure_list_standing standing;
    if (servers_call) {
        standing.who_may_append = " on a share";
        standing.rights_on_share = true;
    }
    if (target.size == 0) {
        standing.said = finding::figure_list_empty;
        return standing;
    }
    if (figure_bytes != platform::no_file && begins_with_utf16_mark(figure_bytes))
        return {finding::figure_list_utf16_mark, false};
    if (!target.end_known) {
        standing.said = finding::figure_list_end_unknown;
        return standing;
    }
    const char* const owed = support_pack::line_end_owed_after(target.last_byte);
    standing.said = *owed == '\0'     ? finding::figure_list_ends_well
                    : owed[0] == '\n' ? finding::figure_list_ends_with_cr
                                      : finding::figure_list_ends_cut;
    standing.owed_line_end = owed;
    return standing;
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

// The lines an install appends, read again by the installer's own reader.
class pack_lines_again final : public appended_source {
   public:
    ~pack_lines_again() { reader_.close(); }
    bool restart() override {
        reader_.close();
        reader_.open(support_pack::pack_list_path);
        return !reader_.state().failed_or_broken();
    }
    std::ptrdiff_t next(char* into) override {
        char line[support_pack::line_buffer_size];
        if (reader_.state().failed_or_broken()) return -1;
        reader_.read_line(line, support_pack::piece_limit, support_pack::delimiter);
        if (reader_.state().failed_or_broken()) return -1;
        const std::size_t length = std::strlen(line);
        std::memcpy(into, line, length);
        return static_cast<std::ptrdiff_t>(length);
    }

   private:
    support_pack::line_reader reader_;
};

// The figure list's bytes, through the look's handle.
class figure_bytes_at final : public figure_source {
   public:
    explicit figure_bytes_at(platform::file_handle file) : file_(file) {}
    std::ptrdiff_t read_at(std::uint64_t offset, char* into, std::size_t size) override {
        return check_platform::read_at(file_, offset, into, size);
    }

   private:
    platform::file_handle file_;
};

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
        // UTF-16 without a mark, told by its first units: nothing else of it is told.
        unsigned char start[support_pack::line_reader::block_size];
        const std::ptrdiff_t got = check_platform::read_at(figure_bytes, 0, start, sizeof start);
        if (got > 0 && utf16_by_units(start, static_cast<std::size_t>(got)) != utf16_order::none) {
            look.utf16 = true;
            return look;
        }
        figure_bytes_at figures(figure_bytes);
        pack_lines_again pack;
        look.facts = scan_figure_list(figures, target.size, appended, pack);
        if (!look.facts.whole || look.facts.changed) return look;
        encoding = look.facts.encoding;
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
