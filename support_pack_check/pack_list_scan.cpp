// The scan of the pack list's bytes, and the looks at why the reader refused it.
#include "pack_list_scan.h"

#include <cstddef>
#include <cstring>

#include "installer_rules.h"
#include "text_line_files.h"
#include "utf8.h"

namespace support_pack_check {

namespace {

namespace platform = support_pack::platform;
using support_pack::pack_list_path;

constexpr std::uint64_t piece_size = support_pack::piece_size;
constexpr unsigned char cr = support_pack::cr;
constexpr unsigned char lf = support_pack::lf;
constexpr unsigned char end_of_text = support_pack::end_of_text;
// As the reader reads: the first block tells the encoding.
constexpr std::size_t block_size = support_pack::line_reader::block_size;

// Whether the `count` bytes at `bytes` begin with `mark`.
template <std::size_t mark_size>
bool begins_with(const unsigned char* bytes, std::size_t count, const unsigned char (&mark)[mark_size]) {
    return count >= mark_size && std::memcmp(bytes, mark, mark_size) == 0;
}

// The long line's finding: whether its bytes fill its pieces, so that the last line installed is
// empty, after one piece or several, and whether a split falls inside a character.
finding long_line(bool empty_last, std::uint64_t lines, bool split_in_character) {
    if (!empty_last) return split_in_character ? finding::long_line_split : finding::long_line;
    if (lines == 2)
        return split_in_character ? finding::long_line_then_empty_split : finding::long_line_then_empty;
    return split_in_character ? finding::long_line_pieces_then_empty_split
                              : finding::long_line_pieces_then_empty;
}

}  // namespace

utf16_order utf16_by_units(const unsigned char* bytes, std::size_t count) {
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

namespace {

// Looks at the pack list's bytes in file order as the reader takes them (every CR dropped, the
// first 0x1A ends them, pieces of piece_size bytes) and notes, line by line, what an install
// would not take as it is written.
//
// It follows the reader's rules on its own instead of asking the reader: the reader drops a CR,
// cuts a piece and stops at 0x1A without a trace, as the copy path must, and a reader that also
// told where and how often would pay for it on every block an install copies. The rules
// themselves are the installer's (installer_rules.h); that the two keep them alike is what
// fuzz/agreement_fuzz.cpp checks, against the installer's own run.
class pack_list_scan {
   public:
    // `size` is the pack list's size at open: the reader reads no further. Each finding goes
    // into `to` as it is found; with no report the scan only learns where the first line that
    // is not UTF-8 is, and the first with a byte past 0x7F. The clash is told at its line, in
    // place of the note that the line is not UTF-8.
    pack_list_scan(std::uint64_t size, check_report* to, const encoding_clash& clash = {})
        : size_(size), report_(to), clash_(clash) {}

    // The first line whose bytes are not UTF-8, and the first that holds a byte past 0x7F; 0
    // where there is none. Neither is told for UTF-16.
    std::uint64_t first_not_utf8() const { return first_not_utf8_; }
    std::uint64_t first_past_ascii() const { return first_past_ascii_; }

    // The first block of the file, as many bytes as a block holds or the whole file.
    void start(const unsigned char* bytes, std::size_t count) {
        std::size_t skip = 0;
        if (begins_with(bytes, count, support_pack::utf8_mark)) {
            note(finding::utf8_mark);
            skip = sizeof support_pack::utf8_mark;
            offset_ = skip;
        } else if (const utf16_order order = utf16_by_units(bytes, count); order != utf16_order::none) {
            note(order == utf16_order::little_endian ? finding::utf16le_without_mark
                                                     : finding::utf16be_without_mark);
            // The zero bytes, the CR before each unit's zero byte and the bytes past 0x7F are
            // the encoding's, on nearly every line: told once, above.
            utf16_ = true;
        }
        feed(bytes + skip, count - skip);
    }

    void feed(const unsigned char* bytes, std::size_t count) {
        std::size_t i = 0;
        for (; i < count && !ended_; ++i) take(bytes[i]);
        // After a 0x1A: only how many lines of the file follow it counts.
        if (i == count) return;
        if (!after_end_seen_) {
            after_end_seen_ = true;
            line_of_mark_rest_ = bytes[i] != lf;
        }
        for (const unsigned char* at = bytes + i; at < bytes + count; ++at) {
            at = static_cast<const unsigned char*>(
                std::memchr(at, lf, static_cast<std::size_t>(bytes + count - at)));
            if (at == nullptr) break;
            ++lfs_after_end_;
        }
        last_after_end_ = bytes[count - 1];
    }

    void finish() {
        if (!ended_) {
            if (cr_pending_) ++lone_crs_;
            end_line(false);
            return;
        }
        const std::uint64_t ignored = size_ > offset_ ? size_ - offset_ : 0;
        if (ignored == 0) return;
        // The rest of the line the 0x1A stands in, when anything of it follows, and each line
        // after it: every LF but the first begins one, and so does a last line without LF.
        std::uint64_t lines = line_of_mark_rest_ ? 1 : 0;
        if (lfs_after_end_ > 0) lines += lfs_after_end_ - 1 + (last_after_end_ != lf ? 1 : 0);
        --line_;  // told at the line the 0x1A ends, not the one after it
        note(finding::end_of_text, {{lines, ignored}});
    }

   private:
    void note(finding f, const finding_details& details = {}) {
        if (report_ != nullptr) report_->raise(f, details, line_);
    }

    // Whether `byte` is a control byte that no figure entry holds: below 0x20 but TAB, LF, CR,
    // the zero byte and 0x1A (each told on its own), and DEL.
    static bool is_control(unsigned char byte) {
        if (byte == 0x7f) return true;
        return byte < 0x20 && byte != 0 && byte != '\t' && byte != lf && byte != cr && byte != end_of_text;
    }
    // Bit of a control byte in `controls_`.
    static std::uint64_t control_bit(unsigned char byte) {
        return std::uint64_t{1} << (byte == 0x7f ? 32 : byte);
    }

    // Names the control bytes of the line into `names_`: each as its number and its name.
    void name_controls() {
        static constexpr const char* names[33] = {
            "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "TAB", "LF",
            "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
            "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US",  "DEL"};
        static constexpr char hex[] = "0123456789ABCDEF";
        std::size_t at = 0;
        for (unsigned bit = 0; bit < 33; ++bit) {
            if ((controls_ & (std::uint64_t{1} << bit)) == 0) continue;
            const unsigned byte = bit == 32 ? 0x7f : bit;
            const std::size_t name_length = std::strlen(names[bit]);
            // ", 0x1B ESC": at most 2 + 4 + 1 + 3 bytes.
            if (at + 10 >= sizeof names_) break;
            if (at > 0) {
                names_[at++] = ',';
                names_[at++] = ' ';
            }
            names_[at++] = '0';
            names_[at++] = 'x';
            names_[at++] = hex[byte >> 4];
            names_[at++] = hex[byte & 15];
            names_[at++] = ' ';
            std::memcpy(names_ + at, names[bit], name_length);
            at += name_length;
        }
        names_[at] = '\0';
    }

    void take(unsigned char byte) {
        ++offset_;
        if (byte == end_of_text) {
            ended_ = true;
            if (cr_pending_) ++lone_crs_;
            end_line(false);
            ++line_;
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
            // Inside a character, where the line is UTF-8 so far: told once it is whole.
            split_pending_ = utf8_.in_character() && !not_utf8_;
        }
        if (byte == 0 && !zero_at_) zero_at_ = piece_fill_ + 1;
        if (byte > 0x7f) past_ascii_ = true;
        if (is_control(byte)) controls_ |= control_bit(byte);
        // EF BB BF, a byte-order mark, anywhere but at the start of the file.
        if (byte == support_pack::utf8_mark[mark_matched_]) {
            if (++mark_matched_ == sizeof support_pack::utf8_mark) {
                mark_inside_ = true;
                mark_matched_ = 0;
            }
        } else {
            mark_matched_ = byte == support_pack::utf8_mark[0] ? 1 : 0;
        }
        ++piece_fill_;
        ++data_;
        if (!utf8_.take(byte)) {
            not_utf8_ = true;
            split_pending_ = false;
        } else if (split_pending_ && !utf8_.in_character()) {
            split_in_character_ = true;
            split_pending_ = false;
        }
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
        if (zero_pieces_ > 0 && !utf16_) {
            note(zero_pieces_ == 1 ? finding::zero_byte : finding::zero_bytes, {{lost_, zero_pieces_}});
        }
        if (joined_ > 0 && !utf16_) {
            note(finding::lines_joined, {{joined_ + 1}});
        } else if (lone_crs_ > 0 && !utf16_) {
            note(finding::lone_cr);
        }
        // A line ended by LF gives one piece more than it holds whole pieces, an empty one
        // where its bytes fill whole pieces; the last line without LF gives no empty piece.
        const std::uint64_t lines = by_lf ? data_ / piece_size + 1 : (data_ + piece_size - 1) / piece_size;
        const bool empty_last = by_lf && data_ % piece_size == 0;
        if (lines > 1) note(long_line(empty_last, lines, split_in_character_), {{data_, lines, lines - 1}});
        if (mark_inside_ && !utf16_) note(finding::mark_inside);
        if (controls_ != 0 && !utf16_) {
            name_controls();
            note(
                (controls_ & control_bit(0x1b)) != 0 ? finding::control_bytes_escape : finding::control_bytes,
                {.name = names_});
        }
        if (!utf16_) {
            if (not_utf8_ && first_not_utf8_ == 0) first_not_utf8_ = line_;
            if (past_ascii_ && first_past_ascii_ == 0) first_past_ascii_ = line_;
            const bool clash_here =
                clash_.line == 0 ? not_utf8_ && first_not_utf8_ == line_ : clash_.line == line_;
            if (clash_.what && clash_here) {
                note(*clash_.what);
            } else if (not_utf8_) {
                note(finding::not_utf8);
            }
        }
        data_ = lost_ = zero_pieces_ = 0;
        joined_ = lone_crs_ = 0;
        split_in_character_ = split_pending_ = not_utf8_ = past_ascii_ = mark_inside_ = false;
        controls_ = 0;
        mark_matched_ = 0;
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
    bool split_pending_ = false;  // a split inside a character that is not whole yet
    bool not_utf8_ = false;
    bool mark_inside_ = false;
    std::size_t mark_matched_ = 0;  // bytes of a byte-order mark just taken
    std::uint64_t controls_ = 0;    // the control bytes of the line, by control_bit
    char names_[160] = {};

    // After a 0x1A.
    bool after_end_seen_ = false;
    bool line_of_mark_rest_ = false;  // bytes of its own line follow it
    std::uint64_t lfs_after_end_ = 0;
    unsigned char last_after_end_ = 0;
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

}  // namespace

const char* name_but_for_case(pack_list_names& names) {
    const bool whole = check_platform::list_current_folder(note_name, &names);
    return whole && !names.exact && names.other_case ? names.other : nullptr;
}

void scan_pack_list(platform::readable_file file, check_report& report, const encoding_clash& clash) {
    pack_list_scan scan(file.size, &report, clash);
    scan_bytes(file, scan);
    scan.finish();
}

pack_list_encoding encoding_of_pack_list(platform::readable_file file) {
    pack_list_scan quiet(file.size, nullptr);
    scan_bytes(file, quiet);
    quiet.finish();
    return {quiet.first_not_utf8(), quiet.first_past_ascii()};
}

// Why the reader refused the pack list, as the installer would meet it.
finding refusal(check_platform::path_kind kind) {
    switch (kind) {
        case check_platform::path_kind::nothing:
            return finding::no_pack_list;
        case check_platform::path_kind::link:
            return finding::pack_list_is_a_link;
        case check_platform::path_kind::directory:
        case check_platform::path_kind::other:
            return finding::pack_list_not_regular;
        case check_platform::path_kind::regular_file:
        case check_platform::path_kind::unknown:
            break;
    }
    // A regular file that the reader refused: a UTF-16 one, or one that cannot be read.
    const platform::readable_file file = platform::open_for_reading(pack_list_path);
    if (file.file == platform::no_file) return finding::pack_list_unreadable;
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
    return utf16 ? finding::utf16_mark : finding::pack_list_unreadable;
}

}  // namespace support_pack_check
