// The pack check's one pass over the figure list: which encoding its bytes are in, and where
// the lines that an install would append stand in it already, one after another, as whole
// lines. Memory does not grow with either list: the figure list is taken a block at a time,
// and of the appended lines a fixed number are kept.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "utf8.h"

namespace support_pack_check {

// The 64-bit hash of a line's bytes, its length mixed in. Lines are compared by length and
// this hash: two different lines of one length agree by chance once in 2^64 comparisons.
std::uint64_t line_hash(const char* bytes, std::size_t length);
// The bytes at both ends of a line, in one word: lines that differ there, as most do, are told
// apart without a hash.
std::uint64_t line_probe(const char* bytes, std::size_t length);

// The lines an install appends, in order, each without the CR LF that ends it: the pieces
// of the installer's reader. The first `kept_lines` are kept as their lengths and hashes,
// with the table that lets a search go on after a partial match without going back in the
// figure list; those after them only as one hash of them all, in order.
class appended_lines {
   public:
    static constexpr std::size_t kept_lines = 4096;
    static constexpr std::size_t longest_line = 254;  // the most data bytes of a piece

    // One appended line of `length` bytes (at most longest_line).
    void add(const char* bytes, std::size_t length);
    std::uint64_t count() const { return count_; }

   private:
    friend class figure_list_scan;
    struct line {
        std::uint64_t hash;
        std::uint64_t probe;
        std::uint32_t length;
    };
    // The hash of the lines after the kept ones grows as r * rest_factor + line_hash.
    static constexpr std::uint64_t rest_factor = 0x9e3779b97f4a7c15;

    std::size_t kept() const { return count_ < kept_lines ? static_cast<std::size_t>(count_) : kept_lines; }

    line lines_[kept_lines];
    // fallback_[i]: the longest run of kept lines from the first that is also the end of the
    // kept lines 0 to i, short of all of them.
    std::uint32_t fallback_[kept_lines];
    std::uint64_t count_ = 0;
    std::uint64_t rest_hash_ = 0;
};

// What the figure list's bytes are: none; ASCII alone, which is UTF-8 too; UTF-8 with other
// characters; or bytes that are not UTF-8 (another encoding, or UTF-8 broken somewhere).
enum class figure_encoding { empty, ascii, utf8, not_utf8 };

// Takes the figure list's bytes in file order, a block at a time, blocks of any size.
class figure_list_scan {
   public:
    // `lines` stays where it is, unchanged, while the scan lives.
    explicit figure_list_scan(const appended_lines& lines) : lines_(lines) {}
    figure_list_scan(const figure_list_scan&) = delete;
    figure_list_scan& operator=(const figure_list_scan&) = delete;

    void feed(const char* bytes, std::size_t count);
    // After the last block: a line that the data ends in, without LF, is no whole line, and
    // a character cut off by the end is no UTF-8.
    void finish();

    // Nothing that more bytes could change is left to learn: the appended lines were found,
    // or there are none, and the bytes are known not to be UTF-8.
    bool done() const {
        return encoding_ == figure_encoding::not_utf8 && (found_at_ != 0 || lines_.count_ == 0);
    }

    figure_encoding encoding() const { return encoding_; }
    // The figure list's line (from 1) where the first run of whole lines equal to the appended
    // lines begins, or 0 where there is none (or no line is appended).
    std::uint64_t found_at() const { return found_at_; }

   private:
    void take_line(const char* bytes, std::size_t length);
    void take_too_long_line();
    void found();
    void take_high(unsigned char byte, std::uint64_t offset);
    void line_ends_at(const char* block, std::size_t at);

    const appended_lines& lines_;
    figure_encoding encoding_ = figure_encoding::empty;
    std::uint64_t offset_ = 0;  // bytes fed before this block
    std::uint64_t line_ = 1;    // the line being taken, as an editor counts lines

    // The line being taken when it began in an earlier block: its bytes while they fit.
    static constexpr std::size_t carry_room = appended_lines::longest_line + 1;  // and its CR
    char carry_[carry_room];
    std::size_t carried_ = 0;
    bool carry_too_long_ = false;  // longer than any appended line, CR included
    std::size_t line_start_ = 0;   // in the current block, when the line began in it
    bool line_in_block_ = true;

    // The UTF-8 character being taken, and where the last byte past 0x7F stood.
    utf8_decoder utf8_;
    std::uint64_t last_high_ = 0;

    // The search: how many kept lines match the latest lines; a match of all of them whose
    // later lines are being compared by their hash (`checking_`, with the line it began at,
    // the hash so far and the lines still to come).
    std::size_t matched_ = 0;
    // The length of the first appended line, which a line that ends with CR LF exceeds by 1;
    // no_length when no line is looked for (none is appended, or they were found).
    static constexpr std::size_t no_length = ~std::size_t{0} - 2;
    std::size_t length_looked_for() const {
        return found_at_ == 0 && lines_.kept() > 0 ? lines_.lines_[0].length : no_length;
    }
    bool checking_ = false;
    std::uint64_t check_from_ = 0;
    std::uint64_t check_hash_ = 0;
    std::uint64_t check_left_ = 0;
    std::uint64_t found_at_ = 0;
};

// Reads an open figure list from its start, as far as `size` bytes, into `scan`; stops early
// when the scan is done. False when a read failed before that.
bool scan_figure_list(support_pack::platform::file_handle file, std::uint64_t size, figure_list_scan& scan);

}  // namespace support_pack_check
