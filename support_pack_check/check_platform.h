// The pack check's own questions of the system, beside the installer's platform layer
// (support_pack/platform/platform.h), whose files and answers they share: none of them creates,
// opens for writing or changes anything, and the installer asks none of them. This header
// includes no system header; one implementation file per platform answers them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace support_pack_check::check_platform {

using support_pack::platform::file_handle;
using support_pack::platform::file_sameness;
using support_pack::platform::no_file;

// What is at a path, its last part looked at itself when it is a symbolic link (on Windows, a
// reparse point).
enum class path_kind { nothing, regular_file, directory, link, other, unknown };
path_kind kind_at(const char* path);

// A file that open_for_appending would write to, as it is now; links are followed, as the
// append follows them (on POSIX systems by the append's own walk, posix_files.h), and a link
// that leads to nothing stands for the file an append would make at its end.
struct append_target {
    bool exists = false;         // something is at the path, at the end of its links
    bool regular_file = false;   // and it is a regular file
    bool dangling_link = false;  // nothing is there, but a symbolic link leads to where it would be
    bool link_loop = false;      // the links lead round in a circle, or further than the system follows
    bool where_unknown = false;  // a dangling link whose end this platform does not look for
    // The user may write the file, or, when nothing is there, make a file in the folder where
    // an append would make it. On Windows from the read-only attribute and the folder's
    // existence: the system's access lists are not asked.
    bool may_append = false;
    // The file, or the folder a missing one would be made in, is on a share whose server alone
    // decides who may write there (SMB): the modes the client shows are its own making, so
    // `may_append` tells only that the client itself lets the append go to the server.
    bool rights_on_server = false;
    // Another process holds the lock an install holds for its run (asked without taking it):
    // an install is at work on the file now. Told only of a file that could be read; never on
    // Windows, which answers only by taking the lock, nor through a Linux SMB client, which
    // takes it on the server to answer.
    bool install_at_work = false;
    std::uint64_t size = 0;
    bool end_known = false;  // its last byte could be read (always so for an empty file)
    char last_byte = 0;      // when end_known and size > 0
};
// When `reading` is given and the target is a regular file that could be opened for reading,
// it is set to that file, opened read only, never locked, at its first byte, for the caller to
// read as far as the size told and to release with close; otherwise to `no_file`.
append_target look_at_append_target(const char* path, file_handle* reading = nullptr);

// Reads up to `size` bytes of the open `file` from `offset` on, leaving its position as it
// was: how many, 0 at its end, -1 where the read fails.
std::ptrdiff_t read_at(file_handle file, std::uint64_t offset, void* into, std::size_t size);

// Writes into `into` (of `size` bytes, the terminating zero included) the full path of the
// file that `path` leads to at the end of its symbolic links. False when it cannot be told,
// does not fit, or nothing is at the end of the links.
bool final_path(const char* path, char* into, std::size_t size);

// Writes into `into` (of `size` bytes, the terminating zero included) the full path that a
// relative `path` stands for: on POSIX systems its folder resolved by the system, so ".." is
// the real parent of the current folder; on Windows the path's text joined to the current
// folder's. False when it cannot be told or does not fit.
bool full_path(const char* path, char* into, std::size_t size);

// Whether the open `file` is the file at `path`, links followed; `different` when nothing is
// there.
file_sameness same_file_as(file_handle file, const char* path);

// What came of entering a folder: it is the current folder now, or why not.
enum class folder_entry { entered, missing, not_a_folder, not_permitted, refused };

// Makes `path` the current folder. When the system refuses, tells why: nothing is there (a
// dangling link included), it or a folder on its way is not a folder, the user may not enter
// it; `refused` for any other reason.
folder_entry enter_folder(const char* path);

// Lets standard output take bytes as they are: on Windows no LF becomes CR LF on the way.
void binary_standard_output();

// Who shares the console the process writes to, as far as a report on it needs to know.
struct console_company {
    std::uint32_t programs = 0;      // programs attached to it, this one included; 0: no console
    bool input_is_console = false;   // standard input reads from it
    bool output_is_console = false;  // standard output writes to it
    bool errors_is_console = false;  // and standard error
};

// Whether a program that leaves its report on the console waits for Enter before it ends.
// Only when it is the one program on its console, its report is on it and Enter can come from
// there: the system made that console for it (a double-click in Explorer) and closes it,
// report and all, when it ends. A Command Prompt, PowerShell or a script shares its console
// and keeps it; with its output or its errors sent to a file or a pipe the report is not on
// the console (and a script that reads them would hang); with its input redirected there is no
// Enter to wait for.
inline bool waits_for_enter(const console_company& console) {
    return console.programs == 1 && console.input_is_console && console.output_is_console &&
           console.errors_is_console;
}

// waits_for_enter for this process's console. Where a terminal outlives the programs run in
// it (POSIX systems), never.
bool wait_for_enter_before_ending();

// Calls `visit(context, name)` with the name of each entry of the current folder, as the
// folder stores it (. and .. left out), until it returns false. Reads the folder and opens
// none of its entries. Gives false when the folder could not be read to its end.
bool list_current_folder(bool (*visit)(void* context, const char* name), void* context);

}  // namespace support_pack_check::check_platform
