// The thin layer between the installer and the operating system: what the installer (its run
// and the text line files) asks of the system, and nothing else; the pack check's own questions
// live beside the check (support_pack_check/check_platform.h). This header includes no system
// header; one implementation file per platform maps the system's calls and errors onto these
// few operations, so the streams never see errno or a native error code.
#pragma once

#include <cstddef>
#include <cstdint>

namespace support_pack::platform {

// An open file of the platform, or `no_file`. A handle says nothing of which file it is open
// on: two handles on one file differ, and a closed handle's number comes back for another
// file. `same_file` tells that.
using file_handle = std::intptr_t;
inline constexpr file_handle no_file = -1;

// A file opened for reading, with the size it had when it was opened.
struct readable_file {
    file_handle file = no_file;
    std::uint64_t size = 0;
};

// Opens an existing regular file for reading only, without locking it. Refuses, with
// `no_file`, a path that names no file, a file the process may not read, anything that is not
// a regular file on a disk (a directory, a device, a pipe, a socket), and a symbolic link in
// the last part of the path, whatever it points to. On POSIX systems anything but a regular
// file is refused without being opened, so that no device's driver ever sees an open; on Linux
// with /proc that holds whatever another process does to the name meanwhile. The only wait is
// the one any program's open makes: for a lease that another process holds on the file (a
// file server's delegation or oplock) to be given back, at most the system's lease-break time.
// On Windows a reparse point is judged by its kind, as open_pack_list says
// (pack_list_access.h).
readable_file open_for_reading(const char* path);

// Opens a regular file for writing in append mode, waiting for nothing but a lease as the
// reading open does, and never truncates it. Every write lands at the end that the file has at
// that moment. The handle is for appending alone, so that others who share the file for
// writing but not for reading can open it meanwhile; look_at_ends reads through a handle of its
// own. A symbolic link is followed, through as long a chain as the system itself follows. A
// missing file, or the missing target of a symbolic link, is created readable and writable by
// its user, whatever else the process's defaults take away; an existing file, also one that
// another process makes while this call creates it, keeps its permissions.
// Gives `no_file` when the platform refuses or the path names no regular file; on POSIX
// systems such a file is refused without being opened, as for reading; a missing file is made
// by an exclusive create, which never opens a file that is already there.
// When `made_in` is given, it is set to the folder this call made the file in, held open for
// flush_folder and to be released with close, or to `no_file` when this call made no file (or
// that folder cannot be opened). The folder is the one the create happened in: at the end of
// a symbolic link, the target's. On Windows it is always `no_file`: the file's own flush
// writes out its new name too (platform_win32.cpp).
file_handle open_for_appending(const char* path, file_handle* made_in = nullptr);

// Whether two open files are one file of the file system. Unknown is an answer of its own:
// each caller decides what it means there.
enum class file_sameness { same, different, unknown };

// Whether two open files are the same file of the file system, whatever paths they were
// opened by. Unknown when either cannot be asked, or when the file system keeps nothing that
// tells its files apart (on Windows, a volume whose file ids are all zero).
file_sameness same_file(file_handle a, file_handle b);

// Reads into `into` the last byte that the file holds at this moment, wherever its position
// stands. Gives 1, 0 when the file is empty, or a negative number when it cannot be read (among
// others through a handle open for appending alone).
std::ptrdiff_t read_last_byte(file_handle file, char& into);

// How a file begins and ends, as a line appended to it needs to know.
struct file_ends {
    std::uint64_t size = 0;
    char first[2] = {};  // its first two bytes, where it holds two
    char last = 0;       // its last byte, where it holds one
};

// The lock that one run at a time holds on a file open for appending, on one machine or on
// several through a share: an exclusive advisory lock of one byte far past any real end of a
// file (offset 2^63 - 1), so that it keeps no reader or writer of the data out, not even where
// a share makes every lock mandatory (SMB), while every run that asks for it waits for the one
// that holds it. It goes with the process that holds it, however that ends.
struct file_lock {
    bool held = false;
    // What the platform keeps for the lock: how it was taken, and a handle of its own on the
    // very file, held until unlock (on POSIX systems without locks of an open file, one for
    // reading, which look_at_ends reads through; on Windows one for writing the data, which a
    // lock needs and the appending handle lacks), or `no_file` where none is needed.
    int kind = 0;
    file_handle own = no_file;
};

// How one attempt to take a file_lock ended: had; held by another run; or not to be had on this
// file at all (a file system without locks, a share whose server keeps none).
enum class lock_attempt { had, held_elsewhere, unavailable };

// Makes one attempt to take the lock on the file `appending` is open on, without waiting.
lock_attempt try_lock(file_handle appending, file_lock& lock);

// Lets go of a lock that try_lock had, and of what it kept; a lock not held is left alone.
void unlock(file_handle appending, file_lock& lock);

// The size that the file holds, as the system tells it without asking anyone (a share's
// client answers from what it knows, NFS's for up to a minute after it last looked); false
// when it cannot tell.
bool size_of(file_handle file, std::uint64_t& size);

// Waits a while, a hundredth of a second, for another run to let go of a lock.
void wait_for_lock();

// Reads into `into` the size, the first two bytes and the last byte that the file `appending`
// is open on holds at this moment. It reads through a handle of its own, opened on that very
// file for reading alone, sharing it with every kind of access, and released before it
// returns, so that `appending` keeps the access and the sharing it was opened with; where
// `lock` keeps a reading handle (POSIX systems whose locks are the process's, which go when any
// descriptor of the file is closed), through that one instead, which stays open. False when that handle
// cannot be had (a file its user may not read; on Windows another program's handle that shares no reading; on
// POSIX systems without /proc, where the file cannot be opened again by its descriptor) or a read fails.
bool look_at_ends(file_handle appending, const file_lock& lock, file_ends& into);

// Waits a moment, a small fraction of a millisecond, giving the processor to others: long
// enough for a write that another process has half done to end.
void wait_briefly();

// Moves the file position to the start of the file. False when the platform refuses.
bool move_to_start(file_handle file);

// Reads up to `size` bytes. Gives the number of bytes read, 0 at the end of the file, or a
// negative number on an error.
std::ptrdiff_t read(file_handle file, void* into, std::size_t size);

// Makes one attempt to write `size` bytes. Gives the number of bytes accepted, which may be
// fewer than `size`, or a negative number on an error.
std::ptrdiff_t write(file_handle file, const void* from, std::size_t size);

// Makes what was written to the file so far durable before it returns: on the disk, or
// wherever the file system keeps what outlasts a power cut, as far as the disk honours such
// a request. The file's data is what counts; its time stamps may follow later. False when the
// platform reports an error.
bool flush_to_disk(file_handle file);

// Makes the names in a folder that open_for_appending made a file in durable, as flush_to_disk
// does a file's data: without it, a power cut can take a new file's name, and with it all its
// lines, even after its data was flushed. False when the platform reports an error.
bool flush_folder(file_handle folder);

// Releases the file. False when the platform reports an error; the file is released
// either way.
bool close(file_handle file);

// Readies the process for a run that shows nothing and is never stopped half-way through a
// line. Where the platform would answer a failing drive or file with a dialog, it is told to
// report the error to the caller instead. Where a request to stop would end the process in
// the middle of a write, and the caller left that request to its default handling, the
// request is only recorded, for the run to act on between two lines: a read of a regular file
// does not block, so it takes effect within one line, or once an open has stopped waiting for
// a lease (at most the lease-break time). Where going past the
// largest file the process may make would end the process, and the caller left that to its
// default, such a write fails instead, as on a full disk. Called once, before any file is
// opened.
void prepare_process();

// Whether a request to stop came since prepare_process. Makes no system call: the run asks
// after every line.
bool stop_requested();

// Ends the process the way the request to stop that came would have ended it at once, had it
// not been held back until the line was whole. Returns when no such request came.
void end_if_stop_requested();

}  // namespace support_pack::platform
