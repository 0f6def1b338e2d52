// The figure list's pass: one scan over its blocks, two lanes of 16 bytes at a time, that stops
// only at the bytes that matter here (LF, which ends a line; the bytes past 0x7F, which tell
// the encoding; a zero byte; a CR not followed by LF), and compares each whole line with the
// appended lines by length before anything else.
#include "figure_list_scan.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "byte_lanes.h"
#include "installer_rules.h"
#include "utf8.h"

namespace support_pack_check {

namespace {

// The places a scan keeps for where its recent lines began: a power of two, at least as many as
// lines are kept.
std::size_t start_places(const appended_lines& lines) { return std::bit_ceil(lines.keep()); }

constexpr std::uint64_t high_bits = 0x8080808080808080;

// 16 bytes at a time, in the compiler's vector type: each comparison gives 0xFF for a byte that
// holds and 0 for one that does not.
using byte_lane = unsigned char __attribute__((vector_size(16)));
constexpr std::size_t lane_size = sizeof(byte_lane);

inline byte_lane load(const char* bytes) {
    byte_lane l;
    std::memcpy(&l, bytes, lane_size);
    return l;
}

template <class comparison>
inline byte_lane as_bytes(comparison c) {
    return reinterpret_cast<byte_lane>(c);
}

// One bit for each byte of two lanes whose bit 7 is set, in the order of the bytes, the first
// lane's in the low 16 bits: both lanes' bits 7 put in one lane (the second's as bit 0), then
// gathered from each 8 bytes into 8 bits by a multiplication.
inline std::uint32_t bits_of(byte_lane first, byte_lane second) {
    constexpr std::uint64_t gather = 0x0102040810204080;
    constexpr std::uint64_t low_bits = 0x0101010101010101;
    const byte_lane both = (first & 0x80) | (second >> 7);
    std::uint64_t words[2];
    std::memcpy(words, &both, sizeof words);
    const auto gathered = [](std::uint64_t bits) {
        return static_cast<std::uint32_t>((bits * gather) >> 56);
    };
    return gathered((words[0] >> 7) & low_bits) | gathered((words[1] >> 7) & low_bits) << 8 |
           gathered(words[0] & low_bits) << 16 | gathered(words[1] & low_bits) << 24;
}

using signed_lane = signed char __attribute__((vector_size(16)));

// Marks the bytes of the lane that the scan acts on beside LF: those below 0x0D but LF (the zero
// byte among them; the others, TAB above all, are looked at and passed by), every CR whose next
// byte (in `next`, the lane one byte on) is not LF, and the bytes past 0x7F. Taken as signed
// numbers, the lowest bytes and those past 0x7F are all below 14: one comparison finds both.
inline byte_lane rare_or_high_of(byte_lane l, byte_lane next, byte_lane lf) {
    const byte_lane low_or_high = as_bytes(reinterpret_cast<signed_lane>(l) < 14);
    return low_or_high & ~(lf | (as_bytes(l == '\r') & as_bytes(next == '\n')));
}

// Whether any byte of the lane has bit 7 set.
inline bool any_of(byte_lane marks) {
    std::uint64_t words[2];
    std::memcpy(words, &marks, sizeof words);
    return ((words[0] | words[1]) & high_bits) != 0;
}

// Bit 7 set in each byte of the lane that is `least` (past 0x80) or more, as any_of and bits_of
// read it: such a byte is past 0x7F, and as a signed number above least - 1; one comparison of
// signed bytes, where one of unsigned ones is several on some targets.
inline byte_lane at_least(byte_lane l, int least) {
    const auto bound = static_cast<signed char>(least - 1 - 256);
    return as_bytes(reinterpret_cast<signed_lane>(l) > bound) & l;
}

// Whether the two lanes of 16 bytes at `at` are UTF-8, told all at once: each continuation
// byte stands where a lead byte wants one, and nowhere else; the first of them where the
// character in progress before them still wants `needed` bytes, or, with `after_checked`, where
// the bytes before them, checked already, ask for them. False where a byte needs a closer look than
// that (C0, C1, E0, ED, F0, F4 and above, EF BB, which begins a byte-order mark) or a continuation byte is
// out of place.
template <bool after_checked = false>
inline bool utf8_lanes(const char* at, int needed) {
    byte_lane wrong = {};
    // The lead bytes that ask for more, in either lane: most text has none of them.
    byte_lane rare_leads = {};
    for (std::size_t half = 0; half < 2; ++half) {
        const char* const here = at + half * lane_size;
        const byte_lane l = load(here);
        // Bit 7 of each: the byte after a byte of C0 and above, two after one of E0 and above,
        // three after one of F0 and above wants a continuation byte; 80 to BF is one.
        // In the first lane, what the three bytes before the step want is the character in
        // progress, told by `needed`, and not what their bytes would want.
        constexpr byte_lane all = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                   0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
        constexpr byte_lane from_one_back = {0,    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                             0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
        constexpr byte_lane from_two_back = {0,    0,    0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                             0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
        constexpr byte_lane from_three_back = {0,    0,    0,    0xff, 0xff, 0xff, 0xff, 0xff,
                                               0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
        constexpr byte_lane in_progress[4] = {{}, {0xff}, {0xff, 0xff}, {0xff, 0xff, 0xff}};
        const bool first_lane = !after_checked && half == 0;
        const byte_lane wanted = (at_least(load(here - 1), 0xc0) & (first_lane ? from_one_back : all)) |
                                 (at_least(load(here - 2), 0xe0) & (first_lane ? from_two_back : all)) |
                                 (at_least(load(here - 3), 0xf0) & (first_lane ? from_three_back : all)) |
                                 (first_lane ? in_progress[needed] : in_progress[0]);
        const byte_lane continuation = as_bytes(reinterpret_cast<signed_lane>(l) < -64);
        wrong |= wanted ^ continuation;
        rare_leads |= as_bytes((l & 0xfe) == 0xc0) | as_bytes(l == 0xe0) | at_least(l, 0xed);
    }
    if (any_of(rare_leads)) [[unlikely]] {
        for (std::size_t half = 0; half < 2; ++half) {
            const char* const here = at + half * lane_size;
            const byte_lane l = load(here);
            wrong |= as_bytes((l & 0xfe) == 0xc0) | as_bytes(l == 0xe0) | as_bytes(l == 0xed) |
                     as_bytes(l == 0xf0) | as_bytes(l >= 0xf4) |
                     (as_bytes(l == 0xef) & as_bytes(load(here + 1) == 0xbb));
        }
    }
    return !any_of(wrong);
}

// Word arithmetic on two 64-bit words at a time, for the checks below: every target does it
// without an instruction of its own (16-byte vectors on x86-64 and arm64, pairs of 32-bit words
// on 32-bit ARM), where comparisons of bytes are byte by byte on the last.
using word_lane = support_pack::byte_lanes::lane;
constexpr std::uint64_t byte_ones = 0x0101010101010101;

inline bool any_high_bit(word_lane marks) { return ((marks[0] | marks[1]) & high_bits) != 0; }

// Whether the 32 bytes at `at` are UTF-8 where the step before them was checked at once (so
// its last two bytes are what they say): each continuation byte stands where a lead byte wants
// one, and nowhere else, and no lead byte needs a closer look. Told in bit 7 of each byte, by
// word arithmetic that carries nothing from one byte to the next: a byte past 0x7F is a lead
// byte where its bit 6, shifted up beside bit 7, is set, and a continuation byte where it is
// not; its low 7 bits, plus 0x20, reach bit 7 from E0 on. False where a lead byte asks for
// more than that (C0, C1, E0, E1, ED and above: a byte-order mark, characters of four bytes)
// or a continuation byte is out of place: the step is then taken as one that follows no step
// checked at once.
inline bool utf8_follows(const char* at) {
    const auto low_7 = [](word_lane l) { return l & (0x7f * byte_ones); };
    word_lane wrong = {};
    for (std::size_t half = 0; half < 2; ++half) {
        const char* const here = at + half * lane_size;
        const word_lane l = support_pack::byte_lanes::load(here);
        const word_lane one_back = support_pack::byte_lanes::load(here - 1);
        const word_lane two_back = support_pack::byte_lanes::load(here - 2);
        const word_lane bit_6 = l + l;
        const word_lane wanted =
            (one_back & (one_back + one_back)) | (two_back & (low_7(two_back) + 0x20 * byte_ones));
        // Lead bytes of ED and above, and those whose bits 1 to 4 are clear.
        const word_lane rare = (low_7(l) + 0x13 * byte_ones) | (0x81 * byte_ones - (l & (0x1e * byte_ones)));
        wrong |= (wanted ^ (l & ~bit_6)) | (l & bit_6 & rare);
    }
    return !any_high_bit(wrong);
}

// Bit 7 of each byte of two lanes folded into bits 4 to 7 of the bytes of one word, in an
// order of their own (position_of tells a bit's byte): a few shifts, where gathering them in
// the order of the bytes takes four multiplications.
inline std::uint64_t folded(byte_lane first, byte_lane second) {
    const word_lane both =
        reinterpret_cast<word_lane>(first & 0x80) | reinterpret_cast<word_lane>(second & 0x80) >> 1;
    return both[0] | both[1] >> 2;
}

// The lowest bit set of a word that has one, counted in the machine's words: on a 32-bit
// target a count of 64 bits would be a call into the compiler's runtime library.
inline unsigned lowest_bit(std::uint64_t word) {
    if constexpr (sizeof(std::size_t) >= sizeof word) {
        return static_cast<unsigned>(std::countr_zero(word));
    } else {
        const auto low = static_cast<std::uint32_t>(word);
        if (low != 0) return static_cast<unsigned>(std::countr_zero(low));
        return 32 + static_cast<unsigned>(std::countr_zero(static_cast<std::uint32_t>(word >> 32)));
    }
}

// The byte of a step that each bit of folded() stands for: bit 7 of byte j stands for byte j
// of the first lane's first word, bit 6 for that of the second lane's first word, bits 5 and 4
// for those of their second words.
constexpr auto folded_positions = [] {
    struct table {
        unsigned char position_of[64];
        // The bits of the bytes before the byte of a bit.
        std::uint64_t earlier[64];
    } t{};
    constexpr unsigned word_of_bit[8] = {0, 0, 0, 0, 3, 1, 2, 0};
    for (unsigned bit = 0; bit < 64; ++bit)
        t.position_of[bit] = static_cast<unsigned char>(bit % 8 < 4 ? 0 : 8 * word_of_bit[bit % 8] + bit / 8);
    for (unsigned bit = 0; bit < 64; ++bit)
        for (unsigned other = 0; other < 64; ++other)
            if (other % 8 >= 4 && t.position_of[other] < t.position_of[bit])
                t.earlier[bit] |= std::uint64_t{1} << other;
    return t;
}();

// How many continuation bytes the character that begins in the last three bytes before `end`
// still needs after them (0 where none begins there), UTF-8 being as utf8_lanes found it.
inline int needed_after(const char* end) {
    // What a byte asks for, counted as if it were a lead byte: 0 for the others.
    const auto asks = [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return int{byte >= 0xc0} + int{byte >= 0xe0} + int{byte >= 0xf0};
    };
    const int one_back = asks(end[-1]);
    const int two_back = asks(end[-2]) - 1;
    const int three_back = asks(end[-3]) - 2;
    const int most = one_back > two_back ? one_back : two_back;
    return most > three_back ? most : three_back;
}

// What one read asks for: 256 KiB, which still stays in a core's second-level cache, and takes a
// quarter of the reads of 64 KiB (a 1 GB list in UTF-8 past ASCII read about 2.5% faster; 512 KiB
// no faster again).
constexpr std::size_t block_size = 256 * 1024;
// The longest line that can equal an appended one: its bytes and a CR.
constexpr std::size_t carry_room = longest_appended_line + 1;
// The block and room before it for the line that goes on from the block before, and after it
// for the lanes of the last step, which may look past the data.
constexpr std::size_t block_room = carry_room + block_size + 2 * lane_size;
constexpr std::size_t confirm_room = 4096;

}  // namespace

std::uint64_t line_probe(const char* bytes, std::size_t length) {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    if (length >= 8) {
        std::memcpy(&first, bytes, 8);
        std::memcpy(&last, bytes + length - 8, 8);
    } else {
        for (std::size_t i = 0; i < length; ++i)
            first |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    }
    return first ^ (last << 1 | last >> 63);
}

std::uint64_t line_hash(const char* bytes, std::size_t length) {
    constexpr std::uint64_t mix = 0x9fb21c651e98df25;
    std::uint64_t h = (length + 1) * 0x9e3779b97f4a7c15;
    std::size_t at = 0;
    for (; at + 8 <= length; at += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + at, 8);
        h = (h ^ word) * mix;
        h ^= h >> 29;
    }
    if (at < length) {
        std::uint64_t word = 0;
        for (std::size_t i = 0; at + i < length; ++i)
            word |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
        h = (h ^ word) * mix;
        h ^= h >> 29;
    }
    h *= mix;
    return h ^ (h >> 32);
}

appended_lines::~appended_lines() { std::free(lines_); }

void appended_lines::add(const char* bytes, std::size_t length) {
    if (count_ >= keep_ || failed_) {
        ++count_;
        return;
    }
    if (lines_ == nullptr) {
        lines_ = static_cast<line*>(std::malloc(keep_ * sizeof(line)));
        if (lines_ == nullptr) {
            failed_ = true;
            ++count_;
            return;
        }
    }
    const std::size_t i = static_cast<std::size_t>(count_++);
    lines_[i] = {line_hash(bytes, length), line_probe(bytes, length), static_cast<std::uint32_t>(length), 0};
    const auto same = [&](std::size_t a, std::size_t b) {
        return lines_[a].length == lines_[b].length && lines_[a].hash == lines_[b].hash;
    };
    std::uint32_t k = i == 0 ? 0 : lines_[i - 1].fallback;
    while (k > 0 && !same(k, i)) k = lines_[k - 1].fallback;
    if (i > 0 && same(k, i)) ++k;
    lines_[i].fallback = k;
}

// The pass itself. Its block, the room of the confirmation and the places where the latest
// lines began are on the heap.
class figure_list_scan {
   public:
    figure_list_scan(figure_source& figures, std::uint64_t size, const appended_lines& lines,
                     appended_source& pack, char* block, char* confirm_block, std::uint64_t* starts)
        : figures_(figures),
          size_(size),
          lines_(lines),
          pack_(pack),
          block_(block),
          confirm_(confirm_block),
          starts_(starts),
          start_mask_(start_places(lines) - 1) {}

    figure_list_facts run();

   private:
    void scan_block(std::size_t from, std::size_t filled);
    void line_ends_at(std::size_t at);
    void take_line(const char* bytes, std::size_t length, std::uint64_t start);
    void take_too_long_line();
    void take_high(unsigned char byte, std::uint64_t offset);
    void take_other(unsigned char byte, std::size_t place, std::size_t filled, std::uint64_t line);
    void account_line();
    void finish();
    void copy_found(std::uint64_t from_line);
    void rewind_to(std::uint64_t line, std::uint64_t offset);
    bool confirm(std::uint64_t offset, std::uint64_t count);
    std::uint64_t start_of(std::uint64_t line) const { return starts_[line & start_mask_]; }
    // The length of the next kept line wanted, which a line that ends with CR LF exceeds by 1.
    std::size_t length_looked_for() const { return lines_.lines_[matched_].length; }

    figure_source& figures_;
    std::uint64_t size_;
    const appended_lines& lines_;
    appended_source& pack_;
    char* block_;    // block_room bytes
    char* confirm_;  // confirm_room bytes
    // Room for start_places places, at least as many as lines are kept: where line n began, at n
    // masked with start_mask_ (a mask, not a remainder: no division on every line, and none that
    // a 32-bit system leaves to a library of the compiler's).
    std::uint64_t* starts_;
    std::uint64_t start_mask_;
    figure_list_facts facts_;

    std::uint64_t base_ = 0;       // the place in the file of block_[0]
    std::uint64_t line_ = 1;       // the line being taken, as an editor counts lines
    std::size_t line_start_ = 0;   // in the block
    bool too_long_ = false;        // the line being taken is longer than any appended line
    bool last_accounted_ = false;  // the last line, without LF, was looked at

    // What is known of the bytes before `health_done_`: each is looked at once, also where
    // the scan reads some of them again for a match that begins among them.
    std::uint64_t health_done_ = 0;
    utf8_decoder utf8_;
    std::uint64_t last_high_ = 0;
    std::size_t mark_matched_ = 0;  // bytes of a byte-order mark just taken
    bool cr_pending_ = false;       // the last byte of the data so far is a CR
    bool line_high_ = false;        // the line being taken holds a byte past 0x7F
    bool line_not_utf8_ = false;    // ... that is no UTF-8
    bool any_not_utf8_ = false;
    std::uint64_t utf8_lines_ = 0;  // lines past ASCII in UTF-8

    // The search: how many kept lines match the latest lines; a match of all of them whose
    // later lines are being compared, byte for byte, with those read again from the pack list
    // (`extending_`, from the line `extend_from_`, `extended_` lines past the kept ones); the
    // first other match of the kept lines that began inside it; a request to read again from
    // a line.
    std::size_t matched_ = 0;
    bool extending_ = false;
    std::uint64_t extend_from_ = 0;
    std::uint64_t extend_offset_ = 0;       // where that line begins
    std::uint64_t extend_next_offset_ = 0;  // and the line after it
    std::uint64_t extended_ = 0;
    std::uint64_t pending_ = 0;  // a line, or 0
    std::uint64_t pending_offset_ = 0;
    bool rewind_ = false;
    std::uint64_t rewind_line_ = 0;
    std::uint64_t rewind_offset_ = 0;
    char expected_[longest_appended_line];
};

// Every copy is looked for after the last one: copies that overlap are not counted twice.
void figure_list_scan::copy_found(std::uint64_t from_line) {
    if (facts_.copies++ == 0) facts_.first_copy = from_line;
    facts_.last_copy = from_line;
    matched_ = 0;
    extending_ = false;
    pending_ = 0;
}

// Reads again from the start of `line`, at `offset`, with no match begun.
void figure_list_scan::rewind_to(std::uint64_t line, std::uint64_t offset) {
    rewind_ = true;
    rewind_line_ = line;
    rewind_offset_ = offset;
    matched_ = 0;
    extending_ = false;
    pending_ = 0;
}

// Whether the `count` lines of the figure list from `offset` on are the first `count`
// appended lines, byte for byte, both read again.
bool figure_list_scan::confirm(std::uint64_t offset, std::uint64_t count) {
    if (!pack_.restart()) {
        facts_.whole = false;
        return false;
    }
    std::size_t have = 0;
    std::size_t at = 0;
    bool at_end = false;
    for (std::uint64_t i = 0; i < count; ++i) {
        // The next line, whole, in the room: at most carry_room bytes and its LF.
        const char* lf = static_cast<const char*>(std::memchr(confirm_ + at, '\n', have - at));
        if (lf == nullptr && !at_end) {
            std::memmove(confirm_, confirm_ + at, have - at);
            have -= at;
            at = 0;
            while (have < confirm_room && !at_end) {
                const std::uint64_t left = size_ > offset ? size_ - offset : 0;
                const std::size_t ask =
                    confirm_room - have < left ? confirm_room - have : static_cast<std::size_t>(left);
                const std::ptrdiff_t got = ask == 0 ? 0 : figures_.read_at(offset, confirm_ + have, ask);
                if (got < 0) {
                    facts_.whole = false;
                    return false;
                }
                if (got == 0) at_end = true;
                have += static_cast<std::size_t>(got);
                offset += static_cast<std::uint64_t>(got);
            }
            lf = static_cast<const char*>(std::memchr(confirm_, '\n', have));
        }
        // A last line without LF counts.
        const std::size_t end = lf != nullptr ? static_cast<std::size_t>(lf - confirm_) : have;
        if (lf == nullptr && end == at) return false;
        std::size_t length = end - at;
        if (length > 0 && confirm_[at + length - 1] == '\r') --length;
        const std::ptrdiff_t wanted = pack_.next(expected_);
        if (wanted < 0 || static_cast<std::size_t>(wanted) != length ||
            std::memcmp(expected_, confirm_ + at, length) != 0)
            return false;
        at = lf != nullptr ? end + 1 : have;
    }
    return true;
}

// A line longer than any appended one, its CR included: it equals none of them.
void figure_list_scan::take_too_long_line() {
    if (extending_ && pending_ != 0) return rewind_to(pending_, pending_offset_);
    matched_ = 0;
    extending_ = false;
}

void figure_list_scan::take_line(const char* bytes, std::size_t length, std::uint64_t start) {
    // A line installed by an earlier install ends with CR LF; one an editor saved may end
    // with LF alone.
    const std::uint64_t next_start = start + length + 1;
    if (length > 0 && bytes[length - 1] == '\r') --length;
    const std::size_t kept = lines_.kept();
    if (kept == 0) return;
    starts_[line_ & start_mask_] = start;
    // The match that goes past the kept lines, line by line against the pack list's own.
    if (extending_) {
        const std::ptrdiff_t wanted = pack_.next(expected_);
        if (wanted >= 0 && static_cast<std::size_t>(wanted) == length &&
            std::memcmp(expected_, bytes, length) == 0) {
            if (++extended_ == lines_.count_ - kept) {
                const std::uint64_t from = extend_from_;
                if (confirm(extend_offset_, kept)) return copy_found(from);
                return rewind_to(from + 1, extend_next_offset_);
            }
        } else {
            if (wanted < 0 && !facts_.whole) {
                extending_ = false;
                matched_ = 0;
                return;
            }
            // Another match begun inside this one is looked at from its start.
            if (pending_ != 0) return rewind_to(pending_, pending_offset_);
            extending_ = false;
        }
    }
    bool hashed = false;
    std::uint64_t hash = 0;
    bool probed = false;
    std::uint64_t probe = 0;
    // By length, then by the bytes at both ends, and only then by the hash of all of them.
    const auto equals = [&](const appended_lines::line& line) {
        if (line.length != length) return false;
        if (!probed) {
            probe = line_probe(bytes, length);
            probed = true;
        }
        if (line.probe != probe) return false;
        if (!hashed) {
            hash = line_hash(bytes, length);
            hashed = true;
        }
        return line.hash == hash;
    };
    while (matched_ > 0 && !equals(lines_.lines_[matched_])) matched_ = lines_.lines_[matched_ - 1].fallback;
    if (equals(lines_.lines_[matched_])) ++matched_;
    if (matched_ < kept) return;
    const std::uint64_t from = line_ - kept + 1;
    matched_ = lines_.lines_[kept - 1].fallback;
    if (extending_) {
        if (pending_ == 0) {
            pending_ = from;
            pending_offset_ = start_of(from);
        }
        return;
    }
    const std::uint64_t after_from = kept == 1 ? next_start : start_of(from + 1);
    if (lines_.count_ == kept) {
        if (confirm(start_of(from), kept)) return copy_found(from);
        return rewind_to(from + 1, after_from);
    }
    // Past the kept lines: the pack list's lines after them, read again.
    if (!pack_.restart()) {
        facts_.whole = false;
        return;
    }
    for (std::size_t i = 0; i < kept; ++i) {
        if (pack_.next(expected_) < 0) {
            facts_.whole = false;
            return;
        }
    }
    extending_ = true;
    extend_from_ = from;
    extend_offset_ = start_of(from);
    extend_next_offset_ = after_from;
    extended_ = 0;
}

// The UTF-8 decoder's step, taken only at the bytes past 0x7F: a character still needs its next
// byte when the byte before this one was not its last.
void figure_list_scan::take_high(unsigned char byte, std::uint64_t offset) {
    if (offset < health_done_) return;
    line_high_ = true;
    const bool follows = offset == last_high_ + 1;
    if (utf8_.in_character() && !follows) {
        // A byte below 0x80, which the scan passes by, came before the one the character needs.
        line_not_utf8_ = true;
        utf8_.end();
    }
    // EF BB BF past the file's first byte: a byte-order mark inside it.
    if (mark_matched_ > 0 && !follows) mark_matched_ = 0;
    if (byte == support_pack::utf8_mark[mark_matched_]) {
        if (++mark_matched_ == sizeof support_pack::utf8_mark) {
            if (offset > 2 && facts_.mark_line == 0) facts_.mark_line = line_;
            mark_matched_ = 0;
        }
    } else {
        mark_matched_ = byte == support_pack::utf8_mark[0] ? 1 : 0;
    }
    last_high_ = offset;
    if (!utf8_.take(byte)) line_not_utf8_ = true;
}

// A zero byte, or a CR that may stand alone, at `place` of the block, on `line` (which the
// scan's step keeps in a register of its own, not in line_).
void figure_list_scan::take_other(unsigned char byte, std::size_t place, std::size_t filled,
                                  std::uint64_t line) {
    if (base_ + place < health_done_) return;
    if (byte == 0) {
        if (facts_.zero_bytes++ == 0) facts_.first_zero_line = line;
    } else if (byte == '\r') {
        if (place + 1 == filled) {
            cr_pending_ = true;
        } else if (block_[place + 1] != '\n') {
            if (facts_.lone_crs++ == 0) facts_.first_lone_cr_line = line;
        }
    }
}

// What the line just ended holds, counted once.
void figure_list_scan::account_line() {
    if (!utf8_.end()) line_not_utf8_ = true;
    if (line_not_utf8_) {
        any_not_utf8_ = true;
        if (facts_.other_lines++ == 0) facts_.first_other_line = line_;
    } else if (line_high_) {
        ++utf8_lines_;
    }
    line_high_ = line_not_utf8_ = false;
}

// The LF at `at` of the block ends the line being taken.
void figure_list_scan::line_ends_at(std::size_t at) {
    if (base_ + at >= health_done_) account_line();
    if (too_long_ || at - line_start_ > carry_room) {
        take_too_long_line();
    } else {
        take_line(block_ + line_start_, at - line_start_, base_ + line_start_);
    }
    ++line_;
    line_start_ = at + 1;
    too_long_ = false;
}

void figure_list_scan::scan_block(std::size_t from, std::size_t filled) {
    std::size_t at = from;
    // The byte after the data is looked at with the last CR: it is no LF.
    block_[filled] = 0;
    if (cr_pending_) {
        cr_pending_ = false;
        if (block_[from] != '\n' && base_ + from >= health_done_) {
            if (facts_.lone_crs++ == 0) facts_.first_lone_cr_line = line_;
        }
    }
    // The state the common line needs, in locals that stay in registers: read again after
    // each call that may change it, and written back before it.
    std::size_t line_start = 0;
    std::uint64_t line = 0;
    bool line_high = false;
    std::uint64_t utf8_lines = 0;
    // The continuation bytes the character in progress still needs, any of 0x80 to 0xBF; -1
    // where its next one's range is narrower: the decoder's state, kept here while steps are
    // checked at once, and handed to it before anything else looks at it.
    int carry = 0;
    // A line of another length than wanted_length, or 1 more, or of that length with other end
    // bytes than wanted_probe, is passed by at its LF where no character is in progress.
    bool only_length_counts = false;
    std::size_t wanted_length = 0;
    std::uint64_t wanted_probe = 0;  // and its end bytes, as line_probe gives them
    const std::size_t kept = lines_.kept();
    const auto read_state = [&] {
        line_start = line_start_;
        line = line_;
        line_high = line_high_;
        utf8_lines = utf8_lines_;
        carry = utf8_.plain_needed();
        only_length_counts = !too_long_ && matched_ == 0 && !extending_ && !line_not_utf8_;
        // No line is looked for: every length is passed by.
        wanted_length = kept > 0 ? length_looked_for() : ~std::size_t{0} - 2;
        wanted_probe = kept > 0 ? lines_.lines_[matched_].probe : 0;
    };
    const auto write_state = [&] {
        line_start_ = line_start;
        line_ = line;
        line_high_ = line_high;
        utf8_lines_ = utf8_lines;
        if (carry >= 0) utf8_.continue_with(carry);
    };
    read_state();
    // The bytes from here on were not looked at before.
    const std::size_t fresh_from = health_done_ > base_ ? static_cast<std::size_t>(health_done_ - base_) : 0;
    // Two lanes at a time. The bytes past 0x7F are checked as UTF-8 all at once where they
    // can be, and byte by byte where they cannot; the other bytes found are told apart and
    // acted on, then cleared from the marks.
    constexpr std::size_t step = 2 * lane_size;
    // An LF at `place`, with `high_before` where bytes past 0x7F of the step, not yet counted
    // for their line, come before it: false where the scan is to read again.
    const auto take_lf = [&](std::size_t place, bool high_before) {
        // The bytes past 0x7F before it are its line's.
        if (high_before) line_high = true;
        // Most lines: of a length that no match waits for, or of that length with other end
        // bytes, as take_line would tell.
        const std::size_t length = place - line_start;
        bool passed = only_length_counts && carry == 0 && place >= fresh_from;
        if (passed && length - wanted_length <= 1) {
            const char* const bytes = block_ + line_start;
            const std::size_t data = length - (length > 0 && bytes[length - 1] == '\r' ? 1 : 0);
            passed = data != wanted_length || line_probe(bytes, data) != wanted_probe;
        }
        if (passed) [[likely]] {
            if (line_high) ++utf8_lines;
            line_high = false;
            ++line;
            line_start = place + 1;
            return true;
        }
        write_state();
        line_ends_at(place);
        if (rewind_) return false;
        read_state();
        return true;
    };
    // The step before this one was checked at once and ends where this one begins: what the
    // character its last bytes begin still needs is in those bytes, and worked out from them
    // (into `carry`) only where a step is not checked at once too.
    bool carry_in_bytes = false;
    const auto settle_carry = [&] {
        if (carry_in_bytes) {
            carry = needed_after(block_ + at);
            // As the step before would leave it, once and not at every step.
            last_high_ = base_ + at - 1;
            carry_in_bytes = false;
        }
    };
    for (; at + step <= filled; at += step) {
        const byte_lane first = load(block_ + at);
        const byte_lane second = load(block_ + at + lane_size);
        const byte_lane lf_first = as_bytes(first == '\n');
        const byte_lane lf_second = as_bytes(second == '\n');
        const byte_lane rare_or_high_first = rare_or_high_of(first, load(block_ + at + 1), lf_first);
        const byte_lane rare_or_high_second =
            rare_or_high_of(second, load(block_ + at + lane_size + 1), lf_second);
        if (!any_of(rare_or_high_first | rare_or_high_second)) [[likely]] {
            settle_carry();
            // LF alone: nothing else to tell apart.
            for (std::uint32_t found = bits_of(lf_first, lf_second); found != 0; found &= found - 1) {
                const unsigned bit = static_cast<unsigned>(std::countr_zero(found));
                if (!take_lf(at + bit, false)) return;
            }
            continue;
        }
        // The bytes below 0x80 to act on, marked in bit 7 as any_of and bits_of read them.
        const byte_lane stops_first = lf_first | (rare_or_high_first & ~first);
        const byte_lane stops_second = lf_second | (rare_or_high_second & ~second);
        // The step's bytes past 0x7F were checked at once: the character its last bytes begin
        // is taken up after its LFs.
        bool checked_at_once = false;
        // Text past ASCII, step after step: most steps hold one LF or none, and nothing else
        // to act on, and are taken here from bits in an order of their own. No byte-order mark
        // is in progress after a step checked at once: one begins only where it is not.
        if (carry_in_bytes && utf8_follows(block_ + at)) {
            checked_at_once = true;
            carry = 0;
            const std::uint64_t stops = folded(stops_first, stops_second);
            bool taken = (stops & (stops - 1)) == 0;
            if (stops == 0) {
                // Then the step holds bytes past 0x7F, which are what it was stopped for.
                line_high = true;
            } else if (taken) {
                const unsigned bit = lowest_bit(stops);
                const unsigned place = folded_positions.position_of[bit];
                taken = block_[at + place] == '\n';
                if (taken) {
                    const std::uint64_t highs = folded(first, second);
                    const std::uint64_t earlier = folded_positions.earlier[bit];
                    const bool high_before = (highs & earlier) != 0;
                    const std::size_t length = at + place - line_start;
                    // A line that no match waits for, as take_lf would tell: the bytes of
                    // the step are fresh, as those of the step that was checked before it.
                    if (only_length_counts && length - wanted_length > 1) [[likely]] {
                        if (line_high || high_before) ++utf8_lines;
                        ++line;
                        line_start = at + place + 1;
                        line_high = false;
                    } else if (!take_lf(at + place, high_before)) {
                        return;
                    }
                    if ((highs & ~earlier) != 0) line_high = true;
                }
            }
            if (taken) {
                carry_in_bytes = true;
                continue;
            }
        }
        std::uint32_t marks = any_of(stops_first | stops_second) ? bits_of(stops_first, stops_second) : 0;
        const bool any_high = any_of(first | second);
        if (checked_at_once) {
            // Looked at above: more than one byte below 0x80 to act on.
        } else if (any_high) {
            settle_carry();
            const std::uint64_t offset = base_ + at;
            // A character that a byte below 0x80 broke off before these bytes: its line is
            // not UTF-8, and the character is no more.
            if (offset >= health_done_ && carry != 0 && last_high_ + 1 != offset) {
                write_state();
                line_not_utf8_ = true;
                utf8_.end();
                read_state();
            }
            if (offset + step <= health_done_) {
                // Looked at already.
            } else if (offset >= health_done_ && at >= 3 && carry >= 0 && mark_matched_ == 0 &&
                       utf8_lanes(block_ + at, carry)) {
                checked_at_once = true;
            } else {
                marks |= bits_of(first, second);
            }
        } else {
            settle_carry();
        }
        // The bytes past 0x7F not yet counted for their line.
        std::uint32_t high_left = 0;
        if (checked_at_once) {
            // The character in progress ends among these bytes; no other goes past an LF. With
            // no LF, every byte past 0x7F is the line's.
            carry = 0;
            high_left = marks == 0 ? ~std::uint32_t{0} : bits_of(first, second);
        }
        for (std::uint32_t found = marks; found != 0; found &= found - 1) {
            const unsigned bit = static_cast<unsigned>(std::countr_zero(found));
            const std::size_t place = at + bit;
            const auto byte = static_cast<unsigned char>(block_[place]);
            if (byte == '\n') {
                const std::uint32_t before = (std::uint32_t{1} << bit) - 1;
                const bool high_before = (high_left & before) != 0;
                high_left &= ~before;
                if (!take_lf(place, high_before)) return;
            } else if (byte >= 0x80) {
                write_state();
                take_high(byte, base_ + place);
                read_state();
            } else if (byte == 0 || byte == '\r') {
                take_other(byte, place, filled, line);
            }
        }
        if (high_left != 0) line_high = true;
        if (checked_at_once) {
            last_high_ = base_ + at + step - 1;
            carry_in_bytes = true;
        }
    }
    settle_carry();
    write_state();
    for (; at < filled; ++at) {
        const auto byte = static_cast<unsigned char>(block_[at]);
        if (byte == '\n') {
            line_ends_at(at);
            if (rewind_) return;
        } else if (byte >= 0x80) {
            take_high(byte, base_ + at);
        } else if (byte == 0 || byte == '\r') {
            take_other(byte, at, filled, line_);
        }
    }
}

void figure_list_scan::finish() {
    // A last line without LF counts as a line.
    const std::size_t tail =
        base_ + line_start_ < size_ ? static_cast<std::size_t>(size_ - base_) - line_start_ : 0;
    if (tail > 0 || too_long_) {
        if (!last_accounted_) account_line();
        last_accounted_ = true;
        if (too_long_ || tail > carry_room) {
            take_too_long_line();
        } else {
            take_line(block_ + line_start_, tail, base_ + line_start_);
        }
        if (rewind_) return;
    } else if (!last_accounted_) {
        last_accounted_ = true;
        if (!utf8_.end()) any_not_utf8_ = true;
    }
    const std::uint64_t last = tail > 0 || too_long_ ? line_ : line_ - 1;
    // The first lines of the pack, not all of them, end the list.
    std::uint64_t from = 0;
    std::uint64_t offset = 0;
    std::uint64_t count = 0;
    if (extending_) {
        from = extend_from_;
        offset = extend_offset_;
        count = lines_.kept() + extended_;
    } else if (matched_ > 0) {
        count = matched_;
        from = last - count + 1;
        offset = start_of(from);
    }
    if (count > 0 && confirm(offset, count < lines_.kept() ? count : lines_.kept())) {
        facts_.cut_from = from;
        facts_.cut_lines = count;
    }
}

figure_list_facts figure_list_scan::run() {
    std::uint64_t next_read = 0;
    std::size_t tail = 0;  // bytes of the line being taken at the block's start
    bool ended = false;
    while (!ended) {
        const std::uint64_t left = size_ - next_read;
        const std::size_t ask = left < block_size ? static_cast<std::size_t>(left) : block_size;
        std::ptrdiff_t got = ask == 0 ? 0 : figures_.read_at(next_read, block_ + tail, ask);
        if (got < 0) {
            facts_.whole = false;
            break;
        }
        if (got == 0) {
            // The end, here or sooner than the size: then the list changed under the scan.
            if (next_read < size_) facts_.changed = true;
            size_ = next_read;
            finish();
            if (!rewind_) break;
        } else {
            const std::size_t filled = tail + static_cast<std::size_t>(got);
            next_read += static_cast<std::uint64_t>(got);
            scan_block(tail, filled);
            if (!rewind_) {
                if (base_ + filled > health_done_) health_done_ = base_ + filled;
                // The line that goes on into the next block: its bytes are kept while an
                // appended line could still be as long.
                const std::size_t rest = filled - line_start_;
                if (too_long_ || rest > carry_room) {
                    too_long_ = true;
                    base_ += filled;
                    tail = 0;
                } else {
                    std::memmove(block_, block_ + line_start_, rest);
                    base_ += line_start_;
                    tail = rest;
                }
                line_start_ = 0;
                continue;
            }
        }
        // Read again from the start of a line: what is known of the bytes before the furthest
        // one looked at stands.
        if (base_ + line_start_ > health_done_) health_done_ = base_ + line_start_;
        rewind_ = false;
        ended = false;
        next_read = rewind_offset_;
        base_ = rewind_offset_;
        line_ = rewind_line_;
        line_start_ = 0;
        tail = 0;
        too_long_ = false;
    }
    // A list that grew while it was read.
    char more = 0;
    if (facts_.whole && figures_.read_at(size_, &more, 1) > 0) facts_.changed = true;
    facts_.encoding = health_done_ == 0 && size_ == 0      ? figure_encoding::empty
                      : !any_not_utf8_ && utf8_lines_ == 0 ? figure_encoding::ascii
                      : utf8_lines_ > facts_.other_lines   ? figure_encoding::utf8
                                                           : figure_encoding::not_utf8;
    // Lines in another encoding are told only in a list that is UTF-8 but for them.
    if (facts_.encoding != figure_encoding::utf8) facts_.other_lines = 0;
    return facts_;
}

figure_list_facts scan_figure_list(figure_source& figures, std::uint64_t size, const appended_lines& lines,
                                   appended_source& pack) {
    if (size == 0) return {};
    char* const block = static_cast<char*>(std::malloc(block_room + confirm_room));
    auto* const starts = static_cast<std::uint64_t*>(std::calloc(start_places(lines), sizeof(std::uint64_t)));
    figure_list_facts facts;
    if (block != nullptr && starts != nullptr && !lines.failed()) {
        figure_list_scan scan(figures, size, lines, pack, block, block + block_room, starts);
        facts = scan.run();
    } else {
        facts.whole = false;
    }
    std::free(block);
    std::free(starts);
    return facts;
}

}  // namespace support_pack_check
