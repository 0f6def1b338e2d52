// The thin file-system layer between the text line files and the operating system.
// This header includes no system header; one implementation file per platform maps the
// system's calls and errors onto these few operations, so the streams never see errno or
// a native error code.
#pragma once

#include <cstddef>
#include <cstdint>

namespace support_pack::platform {

// An open file of the platform, or `no_file`.
using file_id = std::intptr_t;
inline constexpr file_id no_file = -1;

// Opens an existing file for reading only, without locking it. Refuses a path that names
// no file, a directory, or a file the process may not read: the result is then `no_file`.
file_id open_for_reading(const char* path);

// Opens a file for writing in append mode, creating it as an ordinary readable and writable
// file when missing and never truncating it. Every write lands at the end that the file has
// at that moment. Gives `no_file` when the platform refuses.
file_id open_for_appending(const char* path);

// Moves the file position to the start of the file. False when the platform refuses.
bool move_to_start(file_id file);

// Reads up to `size` bytes. Gives the number of bytes read, 0 at the end of the file, or a
// negative number on an error.
std::ptrdiff_t read(file_id file, void* into, std::size_t size);

// Makes one attempt to write `size` bytes. Gives the number of bytes accepted, which may be
// fewer than `size`, or a negative number on an error.
std::ptrdiff_t write(file_id file, const void* from, std::size_t size);

// Releases the file. False when the platform reports an error; the file is released
// either way.
bool close(file_id file);

// Readies the process for a run that shows nothing: where the platform would answer a
// failing drive or file with a dialog, it is told to report the error to the caller
// instead. Installs no handler of any kind. Called once, before any file is opened.
void prepare_process();

}  // namespace support_pack::platform
