// Text line files: a reader that gives a text file back line by line under the input
// conventions (CR dropped, 0x1A ends the text), and an appender that adds lines ended by
// CR LF to the end of a file. Neither reports anything but its stream_state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "byte_lanes.h"
#include "platform/platform.h"

namespace support_pack {

class line_appender;

// The line of the processor's caches on the machines the program is built for. The buffers that
// the system copies reads into and writes out of begin one, so that each copy touches no more
// lines than it fills.
inline constexpr std::size_t cache_line_size = 64;

// The condition of a stream: three independent flags. Reads and writes only ever add
// flags; `open` and a successful `close` replace the whole set.
struct stream_state {
    bool end = false;     // the data ran out during a read
    bool failed = false;  // an operation did not deliver what was asked of it
    bool broken = false;  // the file failed to open, or a write to it went wrong

    [[nodiscard]] bool good() const { return !end && !failed && !broken; }
    [[nodiscard]] bool failed_or_broken() const { return failed || broken; }
    friend bool operator==(const stream_state&, const stream_state&) = default;
};

// Reads a text file in blocks and hands it out one line, or one piece of a long line, at a
// time. Every CR is dropped and the first 0x1A ends the data, wherever the blocks fall.
class line_reader {
   public:
    static constexpr std::size_t block_size = 512;

    line_reader() = default;
    ~line_reader();
    line_reader(const line_reader&) = delete;
    line_reader& operator=(const line_reader&) = delete;

    // Opens an existing regular file for reading. Its size at this moment is the end of its
    // data, however much it grows or claims later. The start of the file is read here: a
    // UTF-8 byte-order mark (EF BB BF) as its first bytes is no data, and a file that begins
    // with a UTF-16 one (FF FE or FE FF) is refused, since its bytes could only become broken
    // lines. A read error while the start is read leaves the file without data. State: good on
    // success; exactly broken, with no file held, when the file begins with a UTF-16 mark or
    // the platform refuses it (platform::open_for_reading says what it refuses: among others
    // anything but a regular file, and a symbolic link); exactly failed when a file is already
    // open (which then stays open and untouched).
    void open(const char* path);

    // Stores the next piece into `buffer`: data bytes up to the delimiter (consumed, not
    // stored), the end of the data, or `limit` - 1 bytes, then a zero byte. Never writes
    // more than `limit` bytes. Adds failed when a flag was already set (storing only the
    // zero byte), adds end when the data runs out, and failed too if nothing was stored.
    // A read error drops the piece being built (its bytes in `buffer` become zero bytes, so
    // the buffer holds an empty piece) and adds end and failed; pieces delivered before it
    // stay delivered.
    // A limit below 1 writes nothing and adds failed.
    void read_line(char* buffer, int limit, char delimiter);

    [[nodiscard]] stream_state state() const { return state_; }

    // Releases the file. State: good when the release succeeds; failed added when no file
    // is open or the platform reports an error (the file is released all the same).
    void close();

   private:
    friend platform::file_sameness same_file(const line_reader& reader, const line_appender& appender);

    enum class fetch_result { fetched, no_more_data, read_error };
    // Makes sure the block buffer holds at least one byte, or tells why it cannot.
    fetch_result fetch();
    // Fetches the first block of a file just opened, read on until it holds the whole of a
    // byte-order mark it may begin with, and steps over a UTF-8 mark. False when the file
    // begins with a UTF-16 mark.
    bool take_start();

    stream_state state_;
    platform::file_handle file_ = platform::no_file;
    std::uint64_t unread_size_ = 0;  // bytes of the file's size at open not yet fetched
    bool end_of_text_ = false;       // a 0x1A was fetched: nothing more comes from this file
    // Bytes fetched but not yet taken lie in [read_pos_, data_end_) of block_; the block is
    // empty when the two meet. Their CR bytes are still there, and any 0x1A: read_line drops
    // each CR as it reaches it, and cuts the data at the first 0x1A it reaches.
    std::size_t read_pos_ = 0;
    std::size_t data_end_ = 0;
    // The block is searched a lane at a time, so it has a lane's room after its last byte.
    // Bytes there, and after data_end_, are read but never decide anything. It begins a cache
    // line.
    alignas(cache_line_size) char block_[block_size + byte_lanes::lane_size] = {};
};

// The line end that a file whose last byte is `last` lacks before a line of its own can follow
// it: none after an LF, an LF after a CR (which it then ends as CR LF), CR LF after any other
// byte, a zero byte included.
[[nodiscard]] constexpr const char* line_end_owed_after(char last) {
    return last == '\n' ? "" : last == '\r' ? "\n" : "\r\n";
}

// Adds text to the end of a file, turning each line end into CR LF, and pushes every line
// to the file at `end_line`. A push is one write through the platform's append mode, so it
// lands whole at the end that the file has at that moment, whoever else appends to it. The
// first write after `open` begins by ending the file's last line when that has no line end,
// so that no line of its own ever continues one that was there, and writes nothing to a file
// in UTF-16.
class line_appender {
   public:
    static constexpr std::size_t pending_size = 512;
    // Room for the pending bytes in their CR LF form even if every one of them is an LF, so
    // that a push always goes to the file in one write.
    static constexpr std::size_t staging_size = 2 * pending_size;

    line_appender() = default;
    ~line_appender();
    line_appender(const line_appender&) = delete;
    line_appender& operator=(const line_appender&) = delete;

    // Opens the file for appending, creating it when missing. Nothing is written yet: the
    // first push ends the file's last line first if it is cut (line_end_owed_after; a file that
    // cannot be read is taken as it is), and lets go of a file that begins with a UTF-16
    // byte-order mark without writing to it (broken added). State: good on success,
    // exactly broken when the platform refuses the file or its positioning, exactly failed
    // when a file is already open (which then stays open with its pending bytes).
    void open(const char* path);

    // Adds the bytes of `text` before its first zero byte to the current line, pushing
    // whenever the pending buffer is full. Does nothing while failed or broken; a failed
    // push adds broken and drops the rest of the text.
    void write_text(const char* text);

    // Ends the line (CR LF in the file) and pushes everything pending. While failed or
    // broken it adds no line end but still tries to push what is pending. A failed push
    // adds broken.
    void end_line();

    [[nodiscard]] stream_state state() const { return state_; }

    // Pushes what is pending, makes what this appender wrote to the file durable (on the
    // disk, as far as it honours that), and the file's name too when open made the file, and
    // releases the file. State: good on success, even after earlier failures; failed added
    // when no file is open, or the push, a flush or the release fails (the file is released
    // all the same).
    void close();

   private:
    friend platform::file_sameness same_file(const line_reader& reader, const line_appender& appender);

    // Stores bytes at the end of the pending buffer, pushing whenever it is full.
    // False when a push fails; the bytes not stored are dropped.
    bool store(const char* bytes, std::size_t count);
    // The part of store() for bytes that do not fit without a push. `has_lf`: the bytes may
    // hold an LF, which every push among them must then look for.
    bool store_pushing(const char* bytes, std::size_t count, bool has_lf);

    // Writes all the pending bytes to the file in one write, each LF as CR LF. On failure
    // the bytes stay pending, less those known to have reached the file, so a later push
    // never writes a byte twice.
    bool push();
    // Writes `size` bytes at `bytes`, which are the pending bytes in their CR LF form, and
    // accounts for what reached the file.
    bool write_pending(char* bytes, std::size_t size);
    // The first write after open, and every write until the line end that the file's last
    // line lacks has gone in whole: hands `size` bytes at `bytes` to the platform as one write,
    // after that owed line end, which it puts into the two bytes before `bytes`. Gives how many
    // of `bytes` themselves were accepted, or below 0 on an error. A file that begins with a
    // UTF-16 byte-order mark is let go unwritten, as if it had never opened, and gives -1.
    // Kept out of line: the common line never comes here.
    [[gnu::noinline]] std::ptrdiff_t write_first(char* bytes, std::size_t size);
    // The line end (line_end_owed_after) that the file owes before a line of this appender's,
    // by a look at its ends: none when the file cannot be read or is empty. `utf16` is set
    // when the file begins with a UTF-16 byte-order mark (FF FE or FE FF).
    const char* line_end_owed(bool& utf16);
    // A write of the pending bytes' CR LF form, `size` bytes, took `accepted` of them (or
    // failed, below 0): the pending bytes that reached the file are let go. False unless it
    // took them all.
    bool account_for(std::ptrdiff_t accepted, std::size_t size);
    // The part of write_text for a text that may not fit: measured, then stored.
    void write_long_text(const char* text);

    // Builds in `staging` (staging_size bytes) the CR LF form of all the pending bytes, and
    // gives its size.
    std::size_t stage(char* staging) const;

    // Pushes what is pending, flushes the file when this appender wrote to it, then the folder
    // when open made the file, and closes it. False when any of these fails; the file and the
    // folder are let go either way.
    bool release();

    // A write took only the first `accepted` bytes of the pending bytes' CR LF form: move
    // pending_begin_ past the bytes that reached the file.
    void account_for_partial_write(std::size_t accepted);

    stream_state state_;
    platform::file_handle file_ = platform::no_file;
    // The pending bytes, not yet in the file, lie in [pending_begin_, pending_end_) of
    // pending_. pending_begin_ moves off 0 only when a push fails part-way.
    std::size_t pending_begin_ = 0;
    std::size_t pending_end_ = 0;
    // The LF at pending_begin_ has had its CR written already; only the LF is owed.
    bool line_end_half_written_ = false;
    // A text given to write_text held an LF that may still be pending. When false, the only
    // LF a push can find is the last pending byte, the one end_line stored.
    bool text_lf_pending_ = false;
    // No write has gone in since open: the next one first looks at how the file begins and ends.
    bool look_at_end_first_ = false;
    // Some byte reached the file since it was opened, so close has something to flush.
    bool needs_flush_ = false;
    // A look since open has had its chance to look again (growth_step): later ones do not wait.
    bool looked_again_ = false;
    // The folder that open made the file in, held for close to flush its new name; no_file
    // when the file was there before.
    platform::file_handle new_file_folder_ = platform::no_file;
    // Another process's write grows the file a page at a time: a look that finds a cut line at
    // the end of one may be seeing such a write half-way, and looks again, at most looks_again
    // times, each after a brief wait.
    static constexpr std::uint64_t growth_step = 4096;
    static constexpr int looks_again = 3;
    // The most bytes line_end_owed_after gives: the room write_first needs before what it writes.
    static constexpr std::size_t owed_room = 2;
    static_assert(byte_lanes::lane_size >= owed_room);
    // The pending buffer, with room before it and a lane's room after it: write_text copies
    // whole lanes, which may reach past either end of the bytes it adds (and puts back any
    // pending byte such a lane covered). An owed line end goes just before the first pending
    // byte (write_first): into that room, or over bytes that reached the file already. The
    // room before is a cache line, so that the pending bytes, which a line's write takes from
    // their start, begin one.
    static constexpr std::size_t room_before = cache_line_size;
    static_assert(room_before >= byte_lanes::lane_size);
    alignas(cache_line_size) char storage_[room_before + pending_size + byte_lanes::lane_size] = {};
    char* pending() { return storage_ + room_before; }
    const char* pending() const { return storage_ + room_before; }
};

// Whether the reader and the appender hold the same open file, by whatever paths: such a
// reader would read back what the appender adds. Different when either holds no file;
// unknown when the platform cannot tell. Changes no state.
[[nodiscard]] platform::file_sameness same_file(const line_reader& reader, const line_appender& appender);

}  // namespace support_pack
