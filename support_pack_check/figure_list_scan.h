// The pack check's pass over the figure list: which encoding its bytes are in, what it holds
// already that an install keeps (zero bytes, a byte-order mark inside it, CR bytes alone,
// lines in another encoding), and every place where the lines an install would append stand
// in it already, one after another, as whole lines, and where its last lines are the pack's
// first ones. Memory does not grow with either list: the figure list is taken a block at a
// time, of the appended lines a fixed number are kept, and the rest are read again from the
// pack list where a match goes past them. A match is told only once the bytes of both lists,
// read again at the match, are found equal: a hash never makes the claim alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "utf8.h"

namespace support_pack_check {

// The 64-bit hash of a line's bytes, its length mixed in: lines of one length that it tells
// apart are different; lines it does not are compared by their bytes before a match is told.
std::uint64_t line_hash(const char* bytes, std::size_t length);
// The bytes at both ends of a line, in one word: lines that differ there, as most do, are told
// apart without a hash.
std::uint64_t line_probe(const char* bytes, std::size_t length);

// The most data bytes of a line an install appends.
inline constexpr std::size_t longest_appended_line = 254;

// The lines an install appends, in order, each without the CR LF that ends it (the pieces of
// the installer's reader), read again from the first as often as the scan asks.
class appended_source {
   public:
    // Back before the first line. False when the lines cannot be read again.
    virtual bool restart() = 0;
    // The next line into `into` (room for longest_appended_line bytes): its length, or -1
    // after the last line, or where it cannot be read.
    virtual std::ptrdiff_t next(char* into) = 0;

   protected:
    ~appended_source() = default;
};

// The figure list's bytes, read at any place.
class figure_source {
   public:
    // Reads up to `size` bytes from `offset` on: how many, 0 at the end, -1 where it fails.
    virtual std::ptrdiff_t read_at(std::uint64_t offset, char* into, std::size_t size) = 0;

   protected:
    ~figure_source() = default;
};

// The first of the lines an install appends as their lengths, hashes and the table that lets
// a search go on after a partial match without going back in the figure list; of the rest,
// only how many. Kept on the heap, so that the check runs on a small stack.
class appended_lines {
   public:
    static constexpr std::size_t kept_lines = 4096;

    // Keeps the first `keep` lines (at least 1): fewer only where a test drives the lines
    // past the kept ones with a short pack.
    explicit appended_lines(std::size_t keep = kept_lines) : keep_(keep < 1 ? 1 : keep) {}
    appended_lines(const appended_lines&) = delete;
    appended_lines& operator=(const appended_lines&) = delete;
    ~appended_lines();

    // One appended line of `length` bytes (at most longest_appended_line).
    void add(const char* bytes, std::size_t length);
    std::uint64_t count() const { return count_; }
    std::size_t keep() const { return keep_; }
    // Memory for the kept lines ran out: where they stand cannot be told.
    bool failed() const { return failed_; }

   private:
    friend class figure_list_scan;
    struct line {
        std::uint64_t hash;
        std::uint64_t probe;
        std::uint32_t length;
        // The longest run of kept lines from the first that is also the end of the kept lines
        // up to this one, short of all of them.
        std::uint32_t fallback;
    };

    std::size_t kept() const { return count_ < keep_ ? static_cast<std::size_t>(count_) : keep_; }

    std::size_t keep_;
    line* lines_ = nullptr;  // room for keep_ lines, made at the first line
    std::uint64_t count_ = 0;
    bool failed_ = false;
};

// What the figure list's bytes are: none; ASCII alone, which is UTF-8 too; UTF-8 with other
// characters (a few lines in another encoding among many in UTF-8 included: they are told on
// their own); or bytes that are not UTF-8 (another encoding, or UTF-8 broken throughout).
enum class figure_encoding { empty, ascii, utf8, not_utf8 };

// What the pass found.
struct figure_list_facts {
    figure_encoding encoding = figure_encoding::empty;
    // The copies of the appended lines, none overlapping another: how many, the line (from 1)
    // the first begins at and the line the last begins at.
    std::uint64_t copies = 0;
    std::uint64_t first_copy = 0;
    std::uint64_t last_copy = 0;
    // Its last lines, from `cut_from`, are the first `cut_lines` appended lines (fewer than all).
    std::uint64_t cut_from = 0;
    std::uint64_t cut_lines = 0;
    // What it holds already: zero bytes, how many and the line of the first; a byte-order mark
    // past its start, the line of the first; CR bytes alone between lines, how many and the
    // line of the first; lines that are not UTF-8 in a list of UTF-8, the first and how many.
    std::uint64_t zero_bytes = 0;
    std::uint64_t first_zero_line = 0;
    std::uint64_t mark_line = 0;
    std::uint64_t lone_crs = 0;
    std::uint64_t first_lone_cr_line = 0;
    std::uint64_t other_lines = 0;
    std::uint64_t first_other_line = 0;
    bool whole = true;     // every byte was read, and the pack list too where it was read again
    bool changed = false;  // its size changed while it was read
};

// Reads the figure list, `size` bytes from its start, through `figures`, and the appended
// lines again through `pack` where a match needs them. `lines` holds what the copy kept of
// the appended lines. Memory for the pass comes from the heap; without it, `whole` is false.
figure_list_facts scan_figure_list(figure_source& figures, std::uint64_t size, const appended_lines& lines,
                                   appended_source& pack);

}  // namespace support_pack_check
