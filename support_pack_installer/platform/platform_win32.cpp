// The file-system layer on Windows. Paths go through the ANSI entry points, so each reaches
// the system as the byte string it is.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "platform.h"

namespace support_pack::platform {

namespace {

// Neither file is locked: other processes may read and write it while it is open.
constexpr DWORD share_read_and_write = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Append-only access: with FILE_APPEND_DATA and without FILE_WRITE_DATA the system puts every
// write at the end that the file has at that moment, whatever the file position says.
// FILE_READ_ATTRIBUTES lets the run ask which file it is.
constexpr DWORD append_only = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

HANDLE handle_of(file_id file) { return reinterpret_cast<HANDLE>(file); }

file_id file_of(HANDLE handle) {
    return handle == INVALID_HANDLE_VALUE ? no_file : reinterpret_cast<file_id>(handle);
}

// One call moves at most a DWORD's worth of bytes; the streams never ask for more than a block.
DWORD clamp_size(std::size_t size) { return size < MAXDWORD ? static_cast<DWORD>(size) : MAXDWORD; }

}  // namespace

readable_file open_for_reading(const char* path) {
    // CreateFileA opens a directory only when asked with FILE_FLAG_BACKUP_SEMANTICS, so a
    // directory is refused here with ERROR_ACCESS_DENIED. FILE_FLAG_OPEN_REPARSE_POINT opens
    // a symbolic link or a junction itself instead of what it points to; it is then refused
    // below, as the path could lead anywhere outside the pack.
    const HANDLE handle = ::CreateFileA(
        path, GENERIC_READ, share_read_and_write, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return {};
    // Judged by the handle, never by the name, which could change in between: a disk file
    // (not a pipe or a console), not a directory, not a reparse point.
    BY_HANDLE_FILE_INFORMATION info{};
    constexpr DWORD refused = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & refused) != 0) {
        ::CloseHandle(handle);
        return {};
    }
    return {file_of(handle), (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow};
}

file_id open_for_appending(const char* path) {
    // OPEN_ALWAYS opens an existing file as it is and creates a missing one; nothing is ever
    // truncated. A new file is an ordinary one, not read-only. An existing read-only file or a
    // directory of that name is refused. A symbolic link to a file is followed.
    const HANDLE handle = ::CreateFileA(path, append_only, share_read_and_write, nullptr, OPEN_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return no_file;
    // A pipe, a console or a device is no figure list.
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        ::CloseHandle(handle);
        return no_file;
    }
    return file_of(handle);
}

bool same_file(file_id a, file_id b) {
    BY_HANDLE_FILE_INFORMATION first{};
    BY_HANDLE_FILE_INFORMATION second{};
    return ::GetFileInformationByHandle(handle_of(a), &first) &&
           ::GetFileInformationByHandle(handle_of(b), &second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}

bool move_to_start(file_id file) {
    return ::SetFilePointerEx(handle_of(file), LARGE_INTEGER{}, nullptr, FILE_BEGIN) != 0;
}

std::ptrdiff_t read(file_id file, void* into, std::size_t size) {
    DWORD got = 0;
    if (!::ReadFile(handle_of(file), into, clamp_size(size), &got, nullptr)) return -1;
    return static_cast<std::ptrdiff_t>(got);
}

std::ptrdiff_t write(file_id file, const void* from, std::size_t size) {
    DWORD accepted = 0;
    if (!::WriteFile(handle_of(file), from, clamp_size(size), &accepted, nullptr)) return -1;
    return static_cast<std::ptrdiff_t>(accepted);
}

bool close(file_id file) { return ::CloseHandle(handle_of(file)) != 0; }

void prepare_process() {
    // By default the system meets a drive that is not ready with a dialog that waits for an
    // answer, and a crash with an error report box. The run has nobody to ask: such a call
    // fails at once instead, and a crash just ends the process. No console control handler is
    // installed, so Ctrl+C keeps its default handling, which ends the process: the system
    // does not end a thread in the middle of a synchronous write to a file, so the line being
    // written arrives whole all the same.
    constexpr UINT no_dialogs = SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX;
    ::SetErrorMode(::SetErrorMode(no_dialogs) | no_dialogs);
}

// Nothing holds a stop back here (see prepare_process), so none is ever pending.
bool stop_requested() { return false; }

void end_if_stop_requested() {}

}  // namespace support_pack::platform
