// The pack check: how the figure list stands, the findings on the pack list's bytes, and the
// lines that the installer's reader hands out, counted or shown.
#include "pack_check.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "check_platform.h"
#include "figure_list_scan.h"
#include "installer_rules.h"
#include "messages.h"
#include "platform/platform.h"
#include "text.h"
#include "text_line_files.h"
#include "utf8.h"

namespace support_pack_check {

namespace {

namespace platform = support_pack::platform;

using support_pack::figure_list_path;
using support_pack::pack_list_path;
constexpr std::uint64_t piece_size = support_pack::piece_size;
constexpr std::size_t block_size = support_pack::line_reader::block_size;
constexpr std::size_t path_room = 4096;
constexpr std::size_t report_block_size = 4096;

constexpr unsigned char cr = support_pack::cr;
constexpr unsigned char lf = support_pack::lf;
constexpr unsigned char end_of_text = support_pack::end_of_text;

// Whether the `count` bytes at `bytes` begin with `mark`.
template <std::size_t mark_size>
bool begins_with(const unsigned char* bytes, std::size_t count, const unsigned char (&mark)[mark_size]) {
    return count >= mark_size && std::memcmp(bytes, mark, mark_size) == 0;
}

// The report and the exit status it comes to. The lines on the figure list wait in `body` (a
// few lines, each of bounded length) until the report starts, after the bytes that --show
// writes; from then on each line is passed on as it is made, a finding on the pack list as it
// is found, in the order of its lines, so that the memory the check takes does not grow with
// what the pack list holds. Lines are passed on a block at a time: standard error, where the
// report goes with --show, keeps no buffer of its own.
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
    // Passes on what waits in `body`. Every line after it goes out as it is made.
    void start() { put(body); }
    void finding(std::uint64_t line, exit_status weight, const char* message) {
        weigh(weight);
        line_.clear();
        put(line_.add(pack_list_path).add(':').add(line).add(": ").add(message).add('\n'));
    }
    void finding(std::uint64_t line, exit_status weight, const text& message) {
        weigh(weight);
        line_.clear();
        put(line_.add(pack_list_path).add(':').add(line).add(": ").add(message).add('\n'));
    }
    // The report's last line: with it, everything is written.
    void end(const text& line) {
        put(line);
        pass_on();
    }

   private:
    void put(const text& line) {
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
    void pass_on() {
        if (filled_ > 0) to_.write(block_, filled_);
        filled_ = 0;
    }

    output& to_;
    output& err_;
    text line_;  // the finding being made, its room kept from one finding to the next
    char block_[report_block_size];
    std::size_t filled_ = 0;  // bytes of `block_` not yet passed on
};

// Where the pack list's encoding and the figure list's clash: in what words, or nullptr where
// they do not, and at which line of the pack list; line 0 for its first line that is not
// UTF-8.
struct encoding_clash {
    const char* message = nullptr;
    std::uint64_t line = 0;
};

// Looks at the pack list's bytes in file order as the reader takes them (every CR dropped, the
// first 0x1A ends them, pieces of 254 bytes) and notes, line by line, what an install would not
// take as it is written.
class pack_list_scan {
   public:
    // `size` is the pack list's size at open: the reader reads no further. Each finding goes
    // into `to` as it is found; with no report the scan only learns where the first line that
    // is not UTF-8 is, and the first with a byte past 0x7F. The clash is told at its line, in
    // place of the note that the line is not UTF-8.
    pack_list_scan(std::uint64_t size, check_report* to, encoding_clash clash = {})
        : size_(size), report_(to), clash_(clash) {}

    // The first line whose bytes are not UTF-8, and the first that holds a byte past 0x7F; 0
    // where there is none. Neither is told for UTF-16.
    std::uint64_t first_not_utf8() const { return first_not_utf8_; }
    std::uint64_t first_past_ascii() const { return first_past_ascii_; }

    // The first block of the file, as many bytes as a block holds or the whole file.
    void start(const unsigned char* bytes, std::size_t count) {
        std::size_t skip = 0;
        if (begins_with(bytes, count, support_pack::utf8_mark)) {
            note(changed, messages::utf8_mark);
            skip = sizeof support_pack::utf8_mark;
            offset_ = skip;
        } else if (const utf16_order order = utf16_by_units(bytes, count); order != utf16_order::none) {
            note(changed, order == utf16_order::little_endian ? messages::utf16le_without_mark
                                                              : messages::utf16be_without_mark);
            // The zero bytes, the CR before each unit's zero byte and the bytes past 0x7F are
            // the encoding's, on nearly every line: told once, above.
            utf16_ = true;
        }
        feed(bytes + skip, count - skip);
    }

    void feed(const unsigned char* bytes, std::size_t count) {
        for (std::size_t i = 0; i < count && !ended_; ++i) take(bytes[i]);
    }

    void finish() {
        if (!ended_) {
            if (cr_pending_) ++lone_crs_;
            end_line(false);
        }
    }

   private:
    enum class utf16_order { none, little_endian, big_endian };

    // UTF-16 told by its 16-bit units: text in the Latin scripts, with here and there a
    // character past U+00FF (a curly apostrophe, a euro sign), has one zero byte in most units,
    // always the same one of the two. More than half of the units must have it in one place,
    // and at most an eighth as many in the other: a run of zero bytes (both zero), plain ASCII
    // or Latin-1 (no zero at all) is no UTF-16.
    static utf16_order utf16_by_units(const unsigned char* bytes, std::size_t count) {
        const std::size_t units = count / 2;
        if (units < 2) return utf16_order::none;
        std::size_t high_zero = 0;  // a zero second byte and a first one that is not
        std::size_t low_zero = 0;   // the other way round
        for (std::size_t i = 0; i < units; ++i) {
            const bool first_zero = bytes[2 * i] == 0;
            const bool second_zero = bytes[2 * i + 1] == 0;
            if (second_zero && !first_zero) ++high_zero;
            if (first_zero && !second_zero) ++low_zero;
        }
        if (high_zero > units / 2 && low_zero * 8 <= high_zero) return utf16_order::little_endian;
        if (low_zero > units / 2 && high_zero * 8 <= low_zero) return utf16_order::big_endian;
        return utf16_order::none;
    }

    void note(exit_status weight, const char* message) {
        if (report_ != nullptr) report_->finding(line_, weight, message);
    }
    void note(exit_status weight, const text& message) {
        if (report_ != nullptr) report_->finding(line_, weight, message);
    }

    void take(unsigned char byte) {
        ++offset_;
        if (byte == end_of_text) {
            ended_ = true;
            if (cr_pending_) ++lone_crs_;
            const std::uint64_t ignored = size_ > offset_ ? size_ - offset_ : 0;
            end_line(false);
            if (ignored > 0) note(changed, messages::end_of_text(ignored));
            return;
        }
        if (cr_pending_ && byte != lf) ++lone_crs_;
        cr_pending_ = byte == cr;
        if (byte == cr) return;
        if (byte == lf) {
            end_line(true);
            ++line_;
            return;
        }
        // Each CR alone before this byte ended a line of the file, for an editor that ends
        // lines at a CR; the install drops it, and that line and this one become one.
        joined_ += lone_crs_;
        lone_crs_ = 0;
        if (piece_fill_ == piece_size) {
            end_piece();
            if (utf8_.in_character()) split_in_character_ = true;
        }
        if (byte == 0 && !zero_at_) zero_at_ = piece_fill_ + 1;
        if (byte > 0x7f) past_ascii_ = true;
        ++piece_fill_;
        ++data_;
        if (!utf8_.take(byte)) not_utf8_ = true;
    }

    void end_piece() {
        if (zero_at_) {
            lost_ += piece_fill_ - zero_at_;
            ++zero_pieces_;
        }
        zero_at_ = 0;
        piece_fill_ = 0;
    }

    // `by_lf`: the line ends with its LF, not at the end of the data.
    void end_line(bool by_lf) {
        end_piece();
        if (!utf8_.end()) not_utf8_ = true;
        if (zero_pieces_ > 0 && !utf16_) note(changed, messages::zero_byte(lost_, zero_pieces_));
        if (joined_ > 0 && !utf16_) {
            note(changed, messages::lines_joined(joined_ + 1));
        } else if (lone_crs_ > 0 && !utf16_) {
            note(changed, messages::lone_cr);
        }
        // A line ended by LF gives one piece more than it holds whole pieces, an empty one
        // where its bytes fill whole pieces; the last line without LF gives no empty piece.
        const std::uint64_t lines = by_lf ? data_ / piece_size + 1 : (data_ + piece_size - 1) / piece_size;
        const bool empty_last = by_lf && data_ % piece_size == 0;
        if (lines > 1) note(changed, messages::long_line(data_, lines, empty_last, split_in_character_));
        if (!utf16_) {
            if (not_utf8_ && first_not_utf8_ == 0) first_not_utf8_ = line_;
            if (past_ascii_ && first_past_ascii_ == 0) first_past_ascii_ = line_;
            const bool clash_here =
                clash_.line == 0 ? not_utf8_ && first_not_utf8_ == line_ : clash_.line == line_;
            if (clash_.message != nullptr && clash_here) {
                note(changed, clash_.message);
            } else if (not_utf8_) {
                note(as_written, messages::not_utf8);
            }
        }
        data_ = lost_ = zero_pieces_ = 0;
        joined_ = lone_crs_ = 0;
        split_in_character_ = not_utf8_ = past_ascii_ = false;
    }

    std::uint64_t size_;
    std::uint64_t offset_ = 0;  // bytes of the file taken so far
    bool ended_ = false;        // a 0x1A was taken: nothing after it counts
    bool utf16_ = false;        // UTF-16 without a mark: told once, not again on each line
    check_report* report_;
    encoding_clash clash_;
    std::uint64_t first_not_utf8_ = 0;
    std::uint64_t first_past_ascii_ = 0;
    std::uint64_t line_ = 1;  // as an editor counts them: one more after every LF

    // The line being taken.
    bool cr_pending_ = false;  // the last byte was a CR
    std::uint64_t data_ = 0;   // bytes of the line, CR bytes not counted
    std::uint64_t piece_fill_ = 0;
    std::uint64_t zero_at_ = 0;      // 1 + where in the piece its first zero byte is, or 0
    std::uint64_t lost_ = 0;         // bytes after the first zero byte of their piece
    std::uint64_t zero_pieces_ = 0;  // pieces that hold a zero byte
    std::uint64_t lone_crs_ = 0;     // CR bytes alone since the line's last byte of data
    std::uint64_t joined_ = 0;       // CR bytes alone with data after them in the line
    bool split_in_character_ = false;
    bool not_utf8_ = false;
    bool past_ascii_ = false;
    utf8_decoder utf8_;
};

// Reads the pack list's bytes, as far as its size at open, into the scan. Stops at a read
// error: what came before is looked at all the same.
void scan_bytes(platform::readable_file file, pack_list_scan& scan) {
    unsigned char block[block_size];
    std::uint64_t unread = file.size;
    bool first = true;
    while (unread > 0) {
        std::size_t have = 0;
        // The first block is read whole, whatever size the reads have: it tells the encoding.
        do {
            const std::size_t ask =
                block_size - have < unread ? block_size - have : static_cast<std::size_t>(unread);
            const std::ptrdiff_t got = platform::read(file.file, block + have, ask);
            if (got <= 0) {
                unread = 0;
                break;
            }
            have += static_cast<std::size_t>(got);
            unread -= static_cast<std::uint64_t>(got);
        } while (first && have < block_size && unread > 0);
        if (first) {
            scan.start(block, have);
            first = false;
        } else {
            scan.feed(block, have);
        }
    }
}

// Why the reader refused the pack list, as the installer would meet it.
const char* refusal(check_platform::path_kind kind) {
    switch (kind) {
        case check_platform::path_kind::nothing:
            return messages::no_pack_list;
        case check_platform::path_kind::link:
            return messages::pack_list_is_a_link;
        case check_platform::path_kind::directory:
        case check_platform::path_kind::other:
            return messages::pack_list_not_regular;
        case check_platform::path_kind::regular_file:
        case check_platform::path_kind::unknown:
            break;
    }
    // A regular file that the reader refused: a UTF-16 one, or one that cannot be read.
    const platform::readable_file file = platform::open_for_reading(pack_list_path);
    if (file.file == platform::no_file) return messages::pack_list_unreadable;
    unsigned char start[2] = {};
    std::size_t have = 0;
    while (have < sizeof start) {
        const std::ptrdiff_t got = platform::read(file.file, start + have, sizeof start - have);
        if (got <= 0) break;
        have += static_cast<std::size_t>(got);
    }
    platform::close(file.file);
    const bool utf16 = begins_with(start, have, support_pack::utf16_little_endian_mark) ||
                       begins_with(start, have, support_pack::utf16_big_endian_mark);
    return utf16 ? messages::utf16_mark : messages::pack_list_unreadable;
}

// What the pack's folder holds under the pack list's name, as the folder stores its names: the
// name exactly, and the first that equals it but for the case of its letters.
struct pack_list_names {
    bool exact = false;
    bool other_case = false;
    char other[std::string_view(pack_list_path).size() + 1] = {};
};

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_but_for_case(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (ascii_lower(*a) != ascii_lower(*b)) return false;
    }
    return *a == *b;
}

bool note_name(void* context, const char* name) {
    pack_list_names& names = *static_cast<pack_list_names*>(context);
    if (std::strcmp(name, pack_list_path) == 0) {
        names.exact = true;
        return false;
    }
    if (!names.other_case && equal_but_for_case(name, pack_list_path)) {
        // As long as the pack list's name: it fits, its end included.
        std::memcpy(names.other, name, sizeof names.other);
        names.other_case = true;
    }
    return true;
}

// The name of a file in the current folder that differs from the pack list's only in the case
// of its letters, where the folder holds no entry of the exact name; nullptr where it does, where
// there is none, or where the folder cannot be read to its end.
const char* name_but_for_case(pack_list_names& names) {
    const bool whole = check_platform::list_current_folder(note_name, &names);
    return whole && !names.exact && names.other_case ? names.other : nullptr;
}

// What the figure list's bytes tell where lines go into it: how the pack list's encoding
// clashes with theirs, and the line from which the appended lines stand in it already (0:
// nowhere, or not known).
struct figure_list_look {
    encoding_clash clash;
    std::uint64_t installed_at = 0;
};

// How bytes that are not UTF-8 would clash with a figure list of this encoding; nullptr where
// its bytes are not UTF-8 either.
const char* not_utf8_clash(figure_encoding encoding) {
    switch (encoding) {
        case figure_encoding::empty:
            return messages::not_utf8_into_empty;
        case figure_encoding::ascii:
            return messages::not_utf8_into_ascii;
        case figure_encoding::utf8:
            return messages::not_utf8_into_utf8;
        case figure_encoding::not_utf8:
            break;
    }
    return nullptr;
}

// Reads the figure list's bytes through `figure_bytes`, the look's handle on `target`, once;
// `appended` holds the lines an install appends and `pack_bytes` the pack list, at its start.
figure_list_look look_at_figure_bytes(const check_platform::append_target& target,
                                      platform::file_handle figure_bytes, const appended_lines& appended,
                                      platform::readable_file pack_bytes) {
    figure_list_look look;
    if (!target.exists) {
        look.clash.message = messages::not_utf8_into_missing;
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
        look.clash.message = not_utf8_clash(encoding);
        return look;
    }
    // UTF-8 going into another encoding: told at the first character past ASCII, once the
    // whole pack list is known to be UTF-8.
    if (pack_bytes.file == platform::no_file) return look;
    pack_list_scan quiet(pack_bytes.size, nullptr);
    scan_bytes(pack_bytes, quiet);
    quiet.finish();
    // The report's scan reads the pack list again from its start.
    const bool rewound = platform::move_to_start(pack_bytes.file);
    if (rewound && quiet.first_not_utf8() == 0 && quiet.first_past_ascii() != 0) {
        look.clash = {messages::utf8_into_other, quiet.first_past_ascii()};
    }
    return look;
}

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

}  // namespace

int run_check(int argc, const char* const* argv, output& out, output& err) {
    bool show = false;
    const char* folder = nullptr;
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const char* const argument = argv[i];
        const bool option = !options_ended && argument[0] == '-' && argument[1] != '\0';
        if (option && std::strcmp(argument, "--") == 0) {
            options_ended = true;
        } else if (option && std::strcmp(argument, "--help") == 0) {
            write(out, messages::usage);
            return as_written;
        } else if (option && std::strcmp(argument, "--version") == 0) {
            return write(out, err, messages::version(SUPPORT_PACK_VERSION), as_written);
        } else if (option && std::strcmp(argument, "--show") == 0) {
            show = true;
        } else if (option) {
            return write(err, err, messages::unknown_option(argument), nothing_or_unknown);
        } else if (folder != nullptr) {
            write(err, messages::two_folders);
            return nothing_or_unknown;
        } else {
            folder = argv[i];
        }
    }
    // The bytes an install would append go out as they are; the report stays text.
    if (show) check_platform::binary_standard_output();
    if (folder != nullptr) {
        const check_platform::folder_entry entry = check_platform::enter_folder(folder);
        if (entry != check_platform::folder_entry::entered) {
            return write(err, err, messages::cannot_enter(folder, why_not_entered(entry)),
                         nothing_or_unknown);
        }
    }

    check_report report(show ? err : out, err);
    text& body = report.body;

    // ---- The figure list, asked without opening it for writing.
    char where[path_room];
    if (check_platform::full_path(figure_list_path, where, sizeof where)) {
        body.add(messages::figure_list_at(where));
    } else {
        body.add(messages::figure_list_where_unknown);
    }
    // Held open for the scan of its bytes, once the appended lines are known.
    platform::file_handle figure_bytes = platform::no_file;
    const check_platform::append_target target =
        check_platform::look_at_append_target(figure_list_path, &figure_bytes);
    bool takes_lines = true;
    // What an install writes before the pack's first line: the line end the figure list lacks.
    const char* owed_line_end = "";
    if (target.link_loop) {
        takes_lines = false;
        body.add(messages::figure_list_link_loop);
    } else if (target.dangling_link) {
        takes_lines = target.may_append;
        body.add(target.where_unknown ? messages::figure_list_link_to_missing_unknown
                 : takes_lines        ? messages::figure_list_link_to_missing
                                      : messages::figure_list_link_to_missing_cannot_be_made);
    } else if (!target.exists) {
        takes_lines = target.may_append;
        body.add(takes_lines ? messages::figure_list_missing : messages::figure_list_cannot_be_made);
    } else if (!target.regular_file) {
        takes_lines = false;
        body.add(messages::figure_list_not_regular);
    } else if (!target.may_append) {
        takes_lines = false;
        body.add(messages::figure_list_read_only);
    } else if (target.size == 0) {
        body.add(messages::figure_list_empty);
    } else if (!target.end_known) {
        report.weigh(nothing_or_unknown);
        body.add(messages::figure_list_end_unknown);
    } else {
        owed_line_end = support_pack::line_end_owed_after(target.last_byte);
        body.add(*owed_line_end == '\0'     ? messages::figure_list_ends_well
                 : owed_line_end[0] == '\n' ? messages::figure_list_ends_with_cr
                                            : messages::figure_list_ends_cut);
    }
    if (!takes_lines) report.weigh(nothing_or_unknown);

    // ---- The pack list, through the installer's reader, and opened once more for its bytes as
    // they are.
    support_pack::line_reader reader;
    reader.open(pack_list_path);
    const bool refused = reader.state().broken;
    platform::readable_file bytes;
    if (!refused) bytes = platform::open_for_reading(pack_list_path);
    const bool is_figure_list =
        bytes.file != platform::no_file &&
        check_platform::same_file_as(bytes.file, figure_list_path) == platform::file_sameness::same;
    const bool copying = takes_lines && !refused && !is_figure_list;

    // The installer's copy loop, appending to nothing, or to standard output for --show: before
    // the report, which then follows the shown bytes where both go to one file.
    std::uint64_t lines = 0;
    appended_lines appended;
    while (copying && !reader.state().failed_or_broken()) {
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
    reader.close();

    // ---- The figure list's bytes, where lines go into it: their encoding, and whether the
    // appended lines stand in it already.
    const figure_list_look figures = copying && lines > 0
                                         ? look_at_figure_bytes(target, figure_bytes, appended, bytes)
                                         : figure_list_look{};
    if (figure_bytes != platform::no_file) platform::close(figure_bytes);

    // ---- The report: the figure list, the findings as the scan of the bytes comes to them,
    // and how many lines an install appends.
    report.start();
    pack_list_names names;
    if (refused) {
        // Missing where a name differs only in case: on a system where that matters.
        const check_platform::path_kind kind = check_platform::kind_at(pack_list_path);
        const char* const other =
            kind == check_platform::path_kind::nothing ? name_but_for_case(names) : nullptr;
        if (other != nullptr) {
            report.finding(1, nothing_or_unknown, messages::pack_list_name_case_missing(other));
        } else {
            report.finding(1, nothing_or_unknown, refusal(kind));
        }
    } else if (bytes.file == platform::no_file) {
        report.finding(1, nothing_or_unknown, messages::pack_list_unreadable);
    } else if (is_figure_list) {
        report.finding(1, nothing_or_unknown, messages::pack_list_is_figure_list);
    } else {
        // Opened by a name that differs only in case: on a system where that does not matter.
        if (const char* const other = name_but_for_case(names); other != nullptr) {
            report.finding(1, changed, messages::pack_list_name_case_opens(other));
        }
        if (figures.installed_at != 0) {
            report.finding(1, changed, messages::installed_already(lines, figures.installed_at));
        }
        pack_list_scan scan(bytes.size, &report, figures.clash);
        scan_bytes(bytes, scan);
        scan.finish();
    }
    if (bytes.file != platform::no_file) platform::close(bytes.file);
    if (copying && lines == 0) report.finding(1, nothing_or_unknown, messages::no_lines);
    report.end(messages::lines_appended(lines));
    return report.status;
}

}  // namespace support_pack_check
