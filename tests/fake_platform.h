// An in-memory stand-in for the file-system layer, linked into the unit tests in place of
// a real platform. Tests lay out files, schedule faults and read back what reached a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace fake_platform {

struct fake_file {
    std::string bytes;
    // The size an open for reading reports, when it is not that of `bytes`: a file that
    // shrank since, or one far too large to hold in memory.
    std::optional<std::uint64_t> reported_size;
    bool directory = false;
    bool readable = true;
    bool writable = true;
    // How many of `bytes` the last successful flush made durable: what a power cut keeps.
    std::size_t durable = 0;
    // The file's name is durable: false for a file an open made, until its folder is flushed.
    // A power cut takes a file whose name is not, with all its bytes.
    bool name_durable = true;
};

// A fault on the Nth call (counted from 1) of one operation; 0 means never.
struct fault {
    int at_call = 0;
    bool persists = false;  // every later call fails as well
    [[nodiscard]] bool hits(int call) const {
        return at_call != 0 && (call == at_call || (persists && call > at_call));
    }
};

struct world {
    std::map<std::string, fake_file> files;
    // Paths that name the file of another path, as a hard link does: path -> that path.
    std::map<std::string, std::string> links;
    std::size_t read_block = 512;  // the most bytes one read delivers
    fault read_error;
    fault write_fault;
    std::ptrdiff_t write_fault_accepts = -1;  // -1: the faulty write reports an error; k: it takes k bytes
    fault close_error;
    fault flush_error;
    // A look at how a file opened for appending begins and ends fails: its handle cannot be had
    // (as for a file the user may not read), or a read through it fails.
    fault look_error;
    // What other writers add to a file while an appender waits for their writes to end
    // (wait_briefly): entry N-1 lands during the Nth wait, on the file opened for appending.
    std::vector<std::string> lands_during_wait;
    fault folder_flush_error;
    // The file's lock (try_lock): not to be had at all, as on a file system without locks; or
    // held by another for the first `lock_held_elsewhere` attempts (-1: for ever). That holder
    // appends `holder_line` during each of the first `holder_grows_for` waits for it.
    bool lock_unavailable = false;
    int lock_held_elsewhere = 0;
    int holder_grows_for = 0;
    std::string holder_line = "held\r\n";
    // A request to stop comes during the Nth wait for the lock; 0 means never.
    int stop_during_lock_wait = 0;
    bool refuse_move = false;
    // The files are on a share whose server alone decides who may write them (pack check).
    bool rights_on_server = false;
    // The file system cannot tell its files apart (on Windows, a volume whose file ids are
    // all zero): asked whether two files are one, it says it does not know.
    bool identity_unknown = false;
    // Schedules given call by call, for faults that change from one call to the next: entry
    // N-1 rules the Nth call, and calls past the end of a schedule behave as the fields above
    // say. A read delivers at most that many bytes (0 reports the end of the file); a write
    // accepts at most that many bytes. A negative entry makes the call report an error.
    std::vector<std::ptrdiff_t> read_schedule;
    std::vector<std::ptrdiff_t> write_schedule;
    // A request to stop comes while the Nth write is under way; 0 means never.
    int stop_during_write = 0;
    // A request to stop comes while the Nth open (for reading or for appending) waits, as for
    // a lease; 0 means never.
    int stop_during_open = 0;

    // What happened so far.
    int reads = 0;
    int writes = 0;
    int closes = 0;  // of files: the release of a folder held to flush it is not counted
    int flushes = 0;
    int looks = 0;  // at how a file opened for appending begins and ends
    int waits = 0;
    int folder_flushes = 0;
    int lock_attempts = 0;
    int lock_waits = 0;
    int opens = 0;  // for reading and for appending
    // The calls on files opened for appending, in order: w for a write, f for a flush, c for
    // a close, l for a lock had, u for its release; d for a flush of the folder an open made
    // the file in.
    std::string append_calls;
    std::vector<std::size_t> read_sizes;        // the size of every read asked for
    std::vector<std::size_t> write_sizes;       // the size of every write asked for
    std::vector<std::ptrdiff_t> write_results;  // what every write reported
    int open_handles = 0;                       // of files
    int open_folders = 0;                       // held to flush the name of a file an open made
    bool stop_pending = false;
    int reads_after_stop = 0;  // reads asked for once a request to stop had come
    int ends_by_stop = 0;      // times the process would have been ended by the request
};

// The one world the fake platform works on; reset it at the start of each test.
world& the_world();
void reset();

// For the fake of the pack check's own questions (fake_check_platform.cpp), on the same world.
// Opens a handle on the file at `path`, or on the folder it was made in.
support_pack::platform::file_handle add_handle(const std::string& path, bool appending, bool folder = false);
// The path of the file that `path` names, through a link if there is one.
std::string file_named(const char* path);
// The path of the file `file` is open on; nullptr when it is no open handle.
const std::string* path_open_in(support_pack::platform::file_handle file);

}  // namespace fake_platform
