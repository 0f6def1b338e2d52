// The pack check's questions of Windows, through the ANSI entry points as the platform layer
// takes its paths, so each path and name is the byte string the system keeps.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// After windows.h: _setmode and _O_BINARY of the C runtime.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>

#include "check_platform.h"
#include "platform/win32_files.h"

namespace support_pack_check::check_platform {

namespace platform = support_pack::platform;
using platform::win32::clamp_size;
using platform::win32::file_of;
using platform::win32::share_read_and_write;

path_kind kind_at(const char* path) {
    const DWORD attributes = ::GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? path_kind::nothing
                                                                              : path_kind::unknown;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return path_kind::link;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return path_kind::directory;
    return path_kind::regular_file;
}

namespace {

// Whether the folder that holds `path` is there: the part before its last separator, or the
// current folder.
bool folder_exists(const char* path) {
    const char* last = nullptr;
    for (const char* at = path; *at != '\0'; ++at) {
        if (*at == '\\' || *at == '/') last = at;
    }
    if (last == nullptr) return true;
    char folder[MAX_PATH];
    const std::size_t size = last == path ? 1 : static_cast<std::size_t>(last - path);
    if (size >= sizeof folder) return false;
    std::memcpy(folder, path, size);
    folder[size] = '\0';
    const DWORD attributes = ::GetFileAttributesA(folder);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Whether a full path (as GetFullPathName or GetFinalPathNameByHandle gives it) is on a
// network share: a UNC path, or a drive the system calls remote. Such a share's server alone
// decides who may write there; the read-only attribute is all the client shows.
bool on_network_share(const char* path) {
    if (std::strncmp(path, "\\\\?\\UNC\\", 8) == 0) return true;
    if (std::strncmp(path, "\\\\?\\", 4) == 0) path += 4;
    if (path[0] == '\\' && path[1] == '\\') return path[2] != '.' && path[2] != '?';
    if (path[0] == '\0' || path[1] != ':') return false;
    const char root[] = {path[0], ':', '\\', '\0'};
    return ::GetDriveTypeA(root) == DRIVE_REMOTE;
}

// Whether the file open as `found` is on a network share.
bool on_network_share(HANDLE found) {
    char path[1024];
    const DWORD length = ::GetFinalPathNameByHandleA(found, path, sizeof path, FILE_NAME_NORMALIZED);
    return length > 0 && length < sizeof path && on_network_share(path);
}

// Whether the folder a file at `path` would be made in is on a network share.
bool folder_on_network_share(const char* path) {
    char full[1024];
    const DWORD length = ::GetFullPathNameA(path, sizeof full, full, nullptr);
    return length > 0 && length < sizeof full && on_network_share(full);
}

}  // namespace

append_target look_at_append_target(const char* path, file_handle* reading) {
    if (reading != nullptr) *reading = no_file;
    append_target target;
    // What the path leads to, through its links as the append's open goes; asking for the
    // attributes alone reads no data, and a folder opens too.
    const HANDLE found = ::CreateFileA(path, FILE_READ_ATTRIBUTES, share_read_and_write | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (found == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        const DWORD itself = ::GetFileAttributesA(path);
        if (error == ERROR_CANT_RESOLVE_FILENAME) {
            target.link_loop = true;
        } else if (itself != INVALID_FILE_ATTRIBUTES && (itself & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            // A link that leads to no file: where an append would make one is not asked here.
            target.dangling_link = true;
            target.where_unknown = true;
        } else {
            target.may_append = error == ERROR_FILE_NOT_FOUND && folder_exists(path);
            target.rights_on_server = folder_on_network_share(path);
        }
        return target;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool told = ::GetFileInformationByHandle(found, &info) != 0;
    const bool on_disk = ::GetFileType(found) == FILE_TYPE_DISK;
    target.rights_on_server = on_network_share(found);
    ::CloseHandle(found);
    target.exists = true;
    if (!told) return target;
    target.regular_file = on_disk && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    if (!target.regular_file) return target;
    target.may_append = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0;
    target.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    // Opened for reading only, and never locked.
    const HANDLE file = ::CreateFileA(path, GENERIC_READ, share_read_and_write | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        target.end_known = target.size == 0;
        return target;
    }
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(file, &size) && size.QuadPart >= 0) {
        target.size = static_cast<std::uint64_t>(size.QuadPart);
        target.end_known =
            platform::read_last_byte(file_of(file), target.last_byte) == (target.size > 0 ? 1 : 0);
    }
    // A read at an offset moves the position of a handle such as this: back to the start.
    if (reading != nullptr && platform::move_to_start(file_of(file))) {
        *reading = file_of(file);
    } else {
        ::CloseHandle(file);
    }
    return target;
}

std::ptrdiff_t read_at(file_handle file, std::uint64_t offset, void* into, std::size_t size) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const HANDLE handle = platform::win32::handle_of(file);
    // A read at an offset moves the position of a handle such as this: put back.
    LARGE_INTEGER here{};
    LARGE_INTEGER zero{};
    if (!::SetFilePointerEx(handle, zero, &here, FILE_CURRENT)) return -1;
    const BOOL read = ::ReadFile(handle, into, clamp_size(size), &got, &at);
    const DWORD error = ::GetLastError();
    ::SetFilePointerEx(handle, here, nullptr, FILE_BEGIN);
    if (!read) return error == ERROR_HANDLE_EOF ? 0 : -1;
    return static_cast<std::ptrdiff_t>(got);
}

bool final_path(const char* path, char* into, std::size_t size) {
    const HANDLE found = ::CreateFileA(path, FILE_READ_ATTRIBUTES, share_read_and_write | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (found == INVALID_HANDLE_VALUE) return false;
    const DWORD length = ::GetFinalPathNameByHandleA(found, into, clamp_size(size), FILE_NAME_NORMALIZED);
    ::CloseHandle(found);
    if (length == 0 || length >= size) return false;
    // The path as the system keeps it begins with \\?\ : left out, as a user writes it.
    if (std::strncmp(into, "\\\\?\\", 4) == 0) std::memmove(into, into + 4, length - 4 + 1);
    return true;
}

bool full_path(const char* path, char* into, std::size_t size) {
    const DWORD length = ::GetFullPathNameA(path, clamp_size(size), into, nullptr);
    return length > 0 && length < size;
}

file_sameness same_file_as(file_handle file, const char* path) {
    // Asks for no right to the data: only which file it is.
    const HANDLE named = ::CreateFileA(path, FILE_READ_ATTRIBUTES, share_read_and_write | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (named == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? file_sameness::different
                                                                              : file_sameness::unknown;
    }
    const file_sameness answer = platform::same_file(file, file_of(named));
    ::CloseHandle(named);
    return answer;
}

folder_entry enter_folder(const char* path) {
    if (::SetCurrentDirectoryA(path) != 0) return folder_entry::entered;
    switch (::GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return folder_entry::missing;
        case ERROR_DIRECTORY:  // the name of a file, not of a folder
            return folder_entry::not_a_folder;
        case ERROR_ACCESS_DENIED:
            return folder_entry::not_permitted;
        default:
            return folder_entry::refused;
    }
}

void binary_standard_output() { ::_setmode(::_fileno(stdout), _O_BINARY); }

namespace {

// The console's answer: how many programs are attached to it (the count even where it is
// more than the room given for their ids; 0 without a console), and whether standard input,
// output and error are that console (a file or a pipe has no console mode).
console_company ask_console() {
    DWORD ids[2];
    const auto is_console = [](DWORD which) {
        DWORD mode = 0;
        return ::GetConsoleMode(::GetStdHandle(which), &mode) != 0;
    };
    return {.programs = static_cast<std::uint32_t>(::GetConsoleProcessList(ids, 2)),
            .input_is_console = is_console(STD_INPUT_HANDLE),
            .output_is_console = is_console(STD_OUTPUT_HANDLE),
            .errors_is_console = is_console(STD_ERROR_HANDLE)};
}

}  // namespace

bool wait_for_enter_before_ending() { return waits_for_enter(ask_console()); }

bool list_current_folder(bool (*visit)(void* context, const char* name), void* context) {
    WIN32_FIND_DATAA entry;
    const HANDLE search = ::FindFirstFileExA("*", FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return false;
    bool whole = true;
    for (;;) {
        const char* const name = entry.cFileName;
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 && !visit(context, name)) break;
        if (!::FindNextFileA(search, &entry)) {
            whole = ::GetLastError() == ERROR_NO_MORE_FILES;
            break;
        }
    }
    ::FindClose(search);
    return whole;
}

}  // namespace support_pack_check::check_platform
