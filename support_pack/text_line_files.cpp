// The line reader and the line appender. Both touch the file system only through the
// platform layer and record every outcome in their stream_state.
#include "text_line_files.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "installer_rules.h"

namespace support_pack {

namespace {

// The bytes below this one hold every byte a stream stops at.
constexpr unsigned char first_printable = 0x20;

// Whether the `count` bytes at `bytes` begin with `mark`, or are the start of it (when `count`
// is the shorter).
template <std::size_t mark_size>
bool matches_mark(const char* bytes, std::size_t count, const unsigned char (&mark)[mark_size]) {
    return std::memcmp(bytes, mark, std::min(count, mark_size)) == 0;
}

// Copies bytes up to the first byte below 0x20 or equal to `wanted`, or `count` bytes, and
// gives how many it copied: the search for a delimiter that the lanes do not look for.
std::size_t copy_up_to(char* to, const char* from, std::size_t count, unsigned char wanted) {
    std::size_t done = 0;
    while (done < count) {
        const unsigned char byte = static_cast<unsigned char>(from[done]);
        if (byte < first_printable || byte == wanted) break;
        to[done++] = static_cast<char>(byte);
    }
    return done;
}

}  // namespace

// ---- line_reader ----

line_reader::~line_reader() {
    if (file_ != platform::no_file) platform::close(file_);
}

void line_reader::open(const char* path) {
    if (file_ != platform::no_file) {
        state_ = {.failed = true};
        return;
    }
    const platform::readable_file opened = platform::open_for_reading(path);
    file_ = opened.file;
    if (file_ == platform::no_file) {
        state_ = {.broken = true};
        return;
    }
    unread_size_ = opened.size;
    read_pos_ = data_end_ = 0;
    end_of_text_ = false;
    if (!take_start()) {
        platform::close(file_);
        file_ = platform::no_file;
        read_pos_ = data_end_ = 0;
        state_ = {.broken = true};
        return;
    }
    state_ = {};
}

bool line_reader::take_start() {
    const fetch_result first = fetch();
    if (first != fetch_result::fetched) {
        // A file that ended, or a read error, there: nothing more is read from this file, and
        // the first read_line finds no data.
        end_of_text_ = true;
        return true;
    }
    // A read may stop short of a mark; the block is read on while what it holds is the start
    // of one. Mark bytes are neither CR nor 0x1A, so a CR or a 0x1A among the first bytes
    // means there is no mark, as the data would have it too.
    const auto may_grow_into_a_mark = [this] {
        if (data_end_ >= sizeof utf8_mark || end_of_text_ || unread_size_ == 0) return false;
        return matches_mark(block_, data_end_, utf8_mark) ||
               (data_end_ < sizeof utf16_little_endian_mark &&
                (matches_mark(block_, data_end_, utf16_little_endian_mark) ||
                 matches_mark(block_, data_end_, utf16_big_endian_mark)));
    };
    while (may_grow_into_a_mark()) {
        char* const added = block_ + data_end_;
        const std::size_t ask =
            static_cast<std::size_t>(std::min<std::uint64_t>(block_size - data_end_, unread_size_));
        const std::ptrdiff_t got = platform::read(file_, added, ask);
        if (got < 0) {
            // what the block holds is only part of the first piece, which a read error drops
            read_pos_ = data_end_ = 0;
            end_of_text_ = true;
            return true;
        }
        if (got == 0) {
            end_of_text_ = true;  // the file ended early: nothing more is read from it
            break;
        }
        const std::size_t count = static_cast<std::size_t>(got);
        unread_size_ -= count;
        data_end_ += count;
    }
    if (data_end_ >= sizeof utf16_little_endian_mark &&
        (matches_mark(block_, data_end_, utf16_little_endian_mark) ||
         matches_mark(block_, data_end_, utf16_big_endian_mark))) {
        return false;
    }
    if (data_end_ >= sizeof utf8_mark && matches_mark(block_, data_end_, utf8_mark))
        read_pos_ = sizeof utf8_mark;
    return true;
}

line_reader::fetch_result line_reader::fetch() {
    if (file_ == platform::no_file || end_of_text_) return fetch_result::no_more_data;
    // A file that claims more than its size at open (a growing file, or one of the system's
    // files that report no size and never end) is cut at that size.
    if (unread_size_ == 0) return fetch_result::no_more_data;
    const std::size_t ask = static_cast<std::size_t>(std::min<std::uint64_t>(block_size, unread_size_));
    const std::ptrdiff_t got = platform::read(file_, block_, ask);
    if (got < 0) return fetch_result::read_error;
    if (got == 0) return fetch_result::no_more_data;  // the file shrank since it was opened
    const std::size_t count = static_cast<std::size_t>(got);
    unread_size_ -= count;
    read_pos_ = 0;
    data_end_ = count;
    return fetch_result::fetched;
}

void line_reader::read_line(char* buffer, int limit, char delimiter) {
    if (limit < 1) {
        state_.failed = true;
        return;
    }
    if (!state_.good()) {
        state_.failed = true;
        buffer[0] = '\0';
        return;
    }
    // One byte of the limit is kept for the terminating zero.
    std::size_t room = static_cast<std::size_t>(limit) - 1;
    char* out = buffer;
    const unsigned char wanted = static_cast<unsigned char>(delimiter);
    while (room > 0) {
        if (read_pos_ == data_end_) {
            const fetch_result fetched = fetch();
            if (fetched == fetch_result::read_error) {
                // The bytes of the piece so far may be only part of a line: the piece is
                // dropped, cleared from the buffer too, so that no cut line is handed on as
                // if it were whole.
                std::memset(buffer, 0, static_cast<std::size_t>(out - buffer));
                out = buffer;
                state_.end = state_.failed = true;
                break;
            }
            if (fetched == fetch_result::no_more_data) {
                state_.end = true;
                if (out == buffer) state_.failed = true;
                break;
            }
        }
        // the block holds at least one byte and the piece has room for at least one
        const char* const from = block_ + read_pos_;
        const std::size_t span = std::min(room, data_end_ - read_pos_);
        // Bytes a read stops at: CR, 0x1A and the delimiter. Where the delimiter lies below
        // 0x20, as LF does, they are found among the bytes below 0x20; others are searched
        // byte by byte.
        const std::size_t run = wanted < first_printable ? byte_lanes::copy_up_to_low_byte(out, from, span)
                                                         : copy_up_to(out, from, span, wanted);
        out += run;
        room -= run;
        read_pos_ += run;
        if (run == span) continue;
        const unsigned char stop = static_cast<unsigned char>(block_[read_pos_]);
        if (stop == end_of_text) {
            // the data ends here, for this read and every later one
            end_of_text_ = true;
            data_end_ = read_pos_;
            continue;
        }
        ++read_pos_;
        // Every CR is dropped before the delimiter is looked for, so a CR delimiter never
        // matches. A delimiter right after the CR, as in every CR LF line end, ends the piece
        // at once.
        if (stop == cr) {
            if (read_pos_ == data_end_ || static_cast<unsigned char>(block_[read_pos_]) != wanted ||
                wanted == cr)
                continue;
            ++read_pos_;
            break;
        }
        if (stop == wanted) break;         // the delimiter is consumed, not stored
        *out++ = static_cast<char>(stop);  // a byte below 0x20 that is data
        --room;
    }
    *out = '\0';
}

void line_reader::close() {
    if (file_ == platform::no_file) {
        state_.failed = true;
        return;
    }
    const bool released = platform::close(file_);
    file_ = platform::no_file;
    read_pos_ = data_end_ = 0;
    if (released) {
        state_ = {};
    } else {
        state_.failed = true;
    }
}

// ---- line_appender ----

line_appender::~line_appender() {
    if (file_ != platform::no_file) release();
}

void line_appender::open(const char* path) {
    if (file_ != platform::no_file) {
        state_ = {.failed = true};
        return;
    }
    file_ = platform::open_for_appending(path, &new_file_folder_);
    if (file_ == platform::no_file) {
        state_ = {.broken = true};
        return;
    }
    // Bytes left over from an earlier file never go to this one.
    pending_begin_ = pending_end_ = 0;
    line_end_half_written_ = false;
    needs_flush_ = false;
    look_at_end_first_ = true;
    looked_again_ = false;
    text_lf_pending_ = false;
    if (!platform::move_to_start(file_)) {
        state_ = {.broken = true};
        return;
    }
    state_ = {};
}

bool line_appender::store(const char* bytes, std::size_t count) {
    if (count <= pending_size - pending_end_) {
        std::memcpy(pending() + pending_end_, bytes, count);
        pending_end_ += count;
        return true;
    }
    return store_pushing(bytes, count, false);
}

bool line_appender::store_pushing(const char* bytes, std::size_t count, bool has_lf) {
    for (;;) {
        const std::size_t fit = std::min(count, pending_size - pending_end_);
        std::memcpy(pending() + pending_end_, bytes, fit);
        pending_end_ += fit;
        // set again after every push, which clears it, while bytes that may hold an LF come
        text_lf_pending_ = text_lf_pending_ || has_lf;
        bytes += fit;
        count -= fit;
        if (count == 0) return true;
        // the pending buffer is full and bytes remain
        if (!push()) return false;
    }
}

void line_appender::write_text(const char* text) {
    if (state_.failed_or_broken()) return;
    const std::size_t room = pending_size - pending_end_;
    const byte_lanes::text_extent extent = byte_lanes::copy_text(pending() + pending_end_, text, room);
    if (extent.length > room) {
        write_long_text(text);
        return;
    }
    pending_end_ += extent.length;
    text_lf_pending_ = text_lf_pending_ || extent.has_lf;
}

void line_appender::write_long_text(const char* text) {
    const byte_lanes::text_extent extent = byte_lanes::measure_text(text);
    if (!store_pushing(text, extent.length, extent.has_lf)) state_.broken = true;
}

void line_appender::end_line() {
    if (state_.failed_or_broken()) {
        if (!push()) state_.broken = true;
        return;
    }
    if (file_ == platform::no_file || line_end_half_written_ || text_lf_pending_ || look_at_end_first_ ||
        pending_end_ == pending_size) {
        // a push is tried even when the line end found no room, as for a broken appender
        if (!store(&lf, 1)) state_.broken = true;
        if (!push()) state_.broken = true;
        return;
    }
    // The common line, after the first write: pending bytes with no LF among them and room for
    // the line end. Its CR LF form is the bytes as they lie with CR LF after them (the room
    // after the buffer takes the LF of a full one), written at once; the pending bytes keep
    // the line end as an LF, as a failed write must find it.
    const std::size_t size = pending_end_ - pending_begin_ + 2;
    pending()[pending_end_] = cr;
    pending()[pending_end_ + 1] = lf;
    const std::ptrdiff_t accepted = platform::write(file_, pending() + pending_begin_, size);
    pending()[pending_end_++] = lf;
    if (!account_for(accepted, size)) state_.broken = true;
}

std::size_t line_appender::stage(char* staging) const {
    std::size_t used = 0;
    std::size_t pos = pending_begin_;
    if (line_end_half_written_) {
        staging[used++] = lf;  // its CR is in the file already
        ++pos;
    }
    while (pos < pending_end_) {
        // every byte before pos is staged, each LF as CR LF, and the staging area has room
        // for all that remains even if it were all LF
        const char* from = pending() + pos;
        const std::size_t span = pending_end_ - pos;
        const void* lf_at = std::memchr(from, lf, span);
        const std::size_t run =
            lf_at != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf_at) - from) : span;
        std::memcpy(staging + used, from, run);
        used += run;
        pos += run;
        if (lf_at == nullptr) break;
        staging[used++] = cr;
        staging[used++] = lf;
        ++pos;
    }
    return used;
}

bool line_appender::push() {
    if (file_ == platform::no_file) return false;
    if (pending_begin_ == pending_end_) {
        pending_begin_ = pending_end_ = 0;
        return true;
    }
    // A line's common end goes out through end_line without a push; what comes here (a
    // buffer pushed when full, what a failed write left, what close finds) is rare.
    char* const from = pending() + pending_begin_;
    const std::size_t count = pending_end_ - pending_begin_;
    const char* const last = pending() + pending_end_ - 1;
    const char* const lf_at = line_end_half_written_ ? from
                              : text_lf_pending_     ? static_cast<const char*>(std::memchr(from, lf, count))
                              : *last == lf          ? last
                                                     : nullptr;
    // Bytes with no line end among them go out as they are; others are staged in their CR LF
    // form.
    if (lf_at == nullptr) return write_pending(from, count);
    char staging[owed_room + staging_size];
    return write_pending(staging + owed_room, stage(staging + owed_room));
}

bool line_appender::write_pending(char* bytes, std::size_t size) {
    if (look_at_end_first_) [[unlikely]] {
        return account_for(write_first(bytes, size), size);
    }
    return account_for(platform::write(file_, bytes, size), size);
}

std::ptrdiff_t line_appender::write_first(char* bytes, std::size_t size) {
    bool utf16 = false;
    const char* const line_end = line_end_owed(utf16);
    if (utf16) {
        // Bytes of eight bits would become garbage to every reader of a UTF-16 file: nothing
        // is written to it, as to a file that cannot be opened.
        platform::close(file_);
        file_ = platform::no_file;
        if (new_file_folder_ != platform::no_file) platform::close(new_file_folder_);
        new_file_folder_ = platform::no_file;
        return -1;
    }
    const std::size_t owed = std::strlen(line_end);
    std::memcpy(bytes - owed, line_end, owed);
    const std::ptrdiff_t accepted = platform::write(file_, bytes - owed, size + owed);
    if (accepted > 0) needs_flush_ = true;
    if (accepted < static_cast<std::ptrdiff_t>(owed)) return accepted < 0 ? accepted : 0;
    // the owed line end is in the file, if there was one; from now on the file ends with
    // bytes of this appender's, or another's whole line
    if (accepted > 0) look_at_end_first_ = false;
    return accepted - static_cast<std::ptrdiff_t>(owed);
}

const char* line_appender::line_end_owed(bool& utf16) {
    // A file that cannot be read, or is empty, owes nothing: it is appended to as it is.
    platform::file_ends ends;
    if (!platform::look_at_ends(file_, ends)) return "";
    // Another process's write that crosses the end of a page may be seen half in the file, its
    // line cut at that page's end: looked at again once such a write can have ended, so that
    // the line end is owed only for a line that is really cut. A line really cut there is
    // looked at a few times in vain, once in growth_step such lines; and only by the first
    // look since open, so that a write refused line after line (a full disk) does not wait
    // each time.
    for (int again = 0; again < looks_again && !looked_again_ && ends.size % growth_step == 0 &&
                        ends.size > 0 && ends.last != lf;
         ++again) {
        platform::wait_briefly();
        if (!platform::look_at_ends(file_, ends)) return "";
    }
    looked_again_ = true;
    utf16 = ends.size >= sizeof utf16_little_endian_mark &&
            (matches_mark(ends.first, sizeof ends.first, utf16_little_endian_mark) ||
             matches_mark(ends.first, sizeof ends.first, utf16_big_endian_mark));
    return ends.size == 0 ? "" : line_end_owed_after(ends.last);
}

bool line_appender::account_for(std::ptrdiff_t accepted, std::size_t size) {
    if (accepted > 0) needs_flush_ = true;
    if (accepted != static_cast<std::ptrdiff_t>(size)) {
        if (accepted > 0) account_for_partial_write(static_cast<std::size_t>(accepted));
        return false;
    }
    pending_begin_ = pending_end_ = 0;
    line_end_half_written_ = false;
    text_lf_pending_ = false;
    return true;
}

void line_appender::account_for_partial_write(std::size_t accepted) {
    if (line_end_half_written_) {
        --accepted;
        ++pending_begin_;
        line_end_half_written_ = false;
    }
    while (accepted > 0 && pending_begin_ < pending_end_) {
        if (pending()[pending_begin_] != lf) {
            --accepted;
        } else if (accepted == 1) {
            line_end_half_written_ = true;  // the CR is in, the LF is still owed
            return;
        } else {
            accepted -= 2;
        }
        ++pending_begin_;
    }
}

void line_appender::close() {
    if (file_ == platform::no_file) {
        state_.failed = true;
        return;
    }
    if (release()) {
        state_ = {};
    } else {
        state_.failed = true;
    }
}

bool line_appender::release() {
    const bool pushed = push();
    // A push whose look found the file in UTF-16 has let the file go already.
    if (file_ == platform::no_file) return false;
    // Whatever reached the file is made durable once, after the last line and before the
    // file is let go, so that an install that has ended outlasts a power cut. An appender
    // that wrote nothing has nothing to make durable.
    const bool flushed = !needs_flush_ || platform::flush_to_disk(file_);
    // A file that open made has a new name in its folder, which a power cut could take with
    // every line: made durable once too, after the data, whether or not a line was written.
    bool folder_flushed = true;
    if (new_file_folder_ != platform::no_file) {
        folder_flushed = platform::flush_folder(new_file_folder_);
        platform::close(new_file_folder_);  // opened only to be flushed: its release decides nothing
        new_file_folder_ = platform::no_file;
    }
    const bool released = platform::close(file_);
    file_ = platform::no_file;
    return pushed && flushed && folder_flushed && released;
}

// ---- both ----

platform::file_sameness same_file(const line_reader& reader, const line_appender& appender) {
    if (reader.file_ == platform::no_file || appender.file_ == platform::no_file) {
        return platform::file_sameness::different;
    }
    return platform::same_file(reader.file_, appender.file_);
}

}  // namespace support_pack
