// The file-system layer on Windows. Paths go through the ANSI entry points, so each reaches
// the system as the byte string it is.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// After windows.h: _setmode and _O_BINARY of the C runtime.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>

#include "pack_list_access.h"
#include "platform.h"

namespace support_pack::platform {

// The plain numbers that pack_list_access_for is given are the system's own.
static_assert(windows_file::directory == FILE_ATTRIBUTE_DIRECTORY);
static_assert(windows_file::reparse_point == FILE_ATTRIBUTE_REPARSE_POINT);
static_assert(IsReparseTagNameSurrogate(windows_file::name_surrogate_bit) ==
              windows_file::name_surrogate_bit);
static_assert(IsReparseTagNameSurrogate(~windows_file::name_surrogate_bit) == 0);
static_assert(windows_file::symbolic_link_tag == IO_REPARSE_TAG_SYMLINK);
static_assert(windows_file::mount_point_tag == IO_REPARSE_TAG_MOUNT_POINT);
static_assert(windows_file::cloud_tag == IO_REPARSE_TAG_CLOUD);
static_assert(windows_file::deduplicated_tag == IO_REPARSE_TAG_DEDUP);
static_assert(windows_file::compressed_tag == IO_REPARSE_TAG_WOF);
static_assert(windows_file::storage_manager_tag == IO_REPARSE_TAG_HSM);
static_assert(windows_file::storage_manager_2_tag == IO_REPARSE_TAG_HSM2);

namespace {

// Neither file is locked: other processes may read and write it while it is open.
constexpr DWORD share_read_and_write = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Append-only access: with FILE_APPEND_DATA and without FILE_WRITE_DATA the system puts every
// write at the end that the file has at that moment, whatever the file position says.
// FILE_READ_ATTRIBUTES lets the run ask which file it is.
constexpr DWORD append_only = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

HANDLE handle_of(file_handle file) { return reinterpret_cast<HANDLE>(file); }

file_handle file_of(HANDLE handle) {
    return handle == INVALID_HANDLE_VALUE ? no_file : reinterpret_cast<file_handle>(handle);
}

// One call moves at most a DWORD's worth of bytes; the streams never ask for more than a block.
DWORD clamp_size(std::size_t size) { return size < MAXDWORD ? static_cast<DWORD>(size) : MAXDWORD; }

// The system's queries about a handle, their answers copied field for field; what they tell
// is read in pack_list_access.cpp.
class system_queries final : public file_queries {
   public:
    bool id_info(file_handle file, id_info_answer& answer) override {
        FILE_ID_INFO full{};
        if (!::GetFileInformationByHandleEx(handle_of(file), FileIdInfo, &full, sizeof full)) return false;
        static_assert(sizeof full.FileId.Identifier == sizeof answer.file_id);
        answer.volume_serial = full.VolumeSerialNumber;
        std::memcpy(answer.file_id, full.FileId.Identifier, sizeof answer.file_id);
        return true;
    }

    bool handle_info(file_handle file, handle_info_answer& answer) override {
        BY_HANDLE_FILE_INFORMATION info{};
        if (!::GetFileInformationByHandle(handle_of(file), &info)) return false;
        answer = {.attributes = info.dwFileAttributes,
                  .volume_serial = info.dwVolumeSerialNumber,
                  .index_high = info.nFileIndexHigh,
                  .index_low = info.nFileIndexLow};
        return true;
    }

    bool attribute_tag_info(file_handle file, attribute_tag_answer& answer) override {
        FILE_ATTRIBUTE_TAG_INFO kind{};
        if (!::GetFileInformationByHandleEx(handle_of(file), FileAttributeTagInfo, &kind, sizeof kind))
            return false;
        answer = {.attributes = kind.FileAttributes, .reparse_tag = kind.ReparseTag};
        return true;
    }
};

// The questions of the pack list's reading (pack_list_access.h), answered by the system.
class system_pack_list_files final : public pack_list_files {
   public:
    // The pack list is only read, sequentially, and never locked. CreateFileA opens a
    // directory only when asked with FILE_FLAG_BACKUP_SEMANTICS, so a directory is refused
    // here with ERROR_ACCESS_DENIED. FILE_FLAG_OPEN_REPARSE_POINT opens a reparse point itself,
    // past any filter; without it the filter serves the data (an online-only cloud file that
    // asks to be recalled on open is fetched by the open itself).
    file_handle open(const char* path, open_mode mode) override {
        const DWORD reparse_flag = mode == open_mode::reparse_point_itself ? FILE_FLAG_OPEN_REPARSE_POINT : 0;
        return file_of(::CreateFileA(path, GENERIC_READ, share_read_and_write, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN | reparse_flag,
                                     nullptr));
    }

    bool on_disk(file_handle file) override { return ::GetFileType(handle_of(file)) == FILE_TYPE_DISK; }

    file_attributes attributes_of(file_handle file) override { return attributes_by_queries(queries_, file); }

    file_identity identity_of(file_handle file) override { return identity_by_queries(queries_, file); }

    void close(file_handle file) override { ::CloseHandle(handle_of(file)); }

   private:
    system_queries queries_;
};

}  // namespace

readable_file open_for_reading(const char* path) {
    system_pack_list_files files;
    const file_handle kept = open_pack_list(files, path);
    if (kept == no_file) return {};
    // The size, asked of the handle that is read, is the end of the data.
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handle_of(kept), &size) || size.QuadPart < 0) {
        ::CloseHandle(handle_of(kept));
        return {};
    }
    return {kept, static_cast<std::uint64_t>(size.QuadPart)};
}

file_handle open_for_appending(const char* path, file_handle* made_in) {
    // No folder is held: NTFS records a new file's name in its journal, and the file's own
    // flush (FlushFileBuffers) writes that journal out, the name with the data.
    if (made_in != nullptr) *made_in = no_file;
    // OPEN_ALWAYS opens an existing file as it is and creates a missing one; nothing is ever
    // truncated. A new file is an ordinary one, not read-only. An existing read-only file or a
    // directory of that name is refused. Every reparse point is followed, unlike the pack
    // list's: the collection is the user's own, and a figure list kept in the cloud,
    // deduplicated or compressed is opened through its filter, as any program that saves a
    // file opens it. No right to read: another program may open the file for writing while
    // sharing no reading (look_at_ends reads through a handle of its own).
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

file_sameness same_file(file_handle a, file_handle b) {
    system_queries queries;
    return compare(identity_by_queries(queries, a), identity_by_queries(queries, b));
}

std::ptrdiff_t read_last_byte(file_handle file, char& into) {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handle_of(file), &size) || size.QuadPart < 0) return -1;
    if (size.QuadPart == 0) return 0;
    // A read at an offset of its own: the handle appends wherever its position stands.
    OVERLAPPED at{};
    const ULONGLONG last = static_cast<ULONGLONG>(size.QuadPart) - 1;
    at.Offset = static_cast<DWORD>(last);
    at.OffsetHigh = static_cast<DWORD>(last >> 32);
    DWORD got = 0;
    if (!::ReadFile(handle_of(file), &into, 1, &got, &at)) return -1;
    return static_cast<std::ptrdiff_t>(got);
}

bool look_at_ends(file_handle appending, file_ends& into) {
    // The very file the appending handle is open on, for reading alone and sharing everything.
    // While it is held, another program's open that shares no reading is refused, so it is
    // held for three calls alone.
    const HANDLE looking =
        ::ReOpenFile(handle_of(appending), GENERIC_READ, share_read_and_write | FILE_SHARE_DELETE, 0);
    if (looking == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size{};
    bool told = ::GetFileSizeEx(looking, &size) && size.QuadPart >= 0;
    if (told) into.size = static_cast<std::uint64_t>(size.QuadPart);
    if (told && into.size > 0) {
        // Reads at offsets of their own: the first two bytes, or one where there is one, and
        // the last.
        const DWORD first = into.size < 2 ? 1 : 2;
        OVERLAPPED at_start{};
        OVERLAPPED at_end{};
        const ULONGLONG last = into.size - 1;
        at_end.Offset = static_cast<DWORD>(last);
        at_end.OffsetHigh = static_cast<DWORD>(last >> 32);
        DWORD got = 0;
        DWORD got_last = 0;
        told = ::ReadFile(looking, into.first, first, &got, &at_start) && got == first &&
               ::ReadFile(looking, &into.last, 1, &got_last, &at_end) && got_last == 1;
    }
    ::CloseHandle(looking);
    return told;
}

// Another thread that is ready to run on this processor runs first.
void wait_briefly() { ::SwitchToThread(); }

bool move_to_start(file_handle file) {
    return ::SetFilePointerEx(handle_of(file), LARGE_INTEGER{}, nullptr, FILE_BEGIN) != 0;
}

std::ptrdiff_t read(file_handle file, void* into, std::size_t size) {
    DWORD got = 0;
    if (!::ReadFile(handle_of(file), into, clamp_size(size), &got, nullptr)) return -1;
    return static_cast<std::ptrdiff_t>(got);
}

std::ptrdiff_t write(file_handle file, const void* from, std::size_t size) {
    DWORD accepted = 0;
    if (!::WriteFile(handle_of(file), from, clamp_size(size), &accepted, nullptr)) return -1;
    return static_cast<std::ptrdiff_t>(accepted);
}

bool flush_to_disk(file_handle file) {
    // The system asks the handle for write or append access; the figure list's append-only
    // handle has the latter.
    if (file == no_file) return false;
    return ::FlushFileBuffers(handle_of(file)) != 0;
}

// open_for_appending holds no folder here: there is nothing to flush.
bool flush_folder(file_handle) { return true; }

bool close(file_handle file) {
    // no_file is, as a handle, the process itself (GetCurrentProcess), which closes "fine".
    if (file == no_file) return false;
    return ::CloseHandle(handle_of(file)) != 0;
}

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
        }
        return target;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool told = ::GetFileInformationByHandle(found, &info) != 0;
    const bool on_disk = ::GetFileType(found) == FILE_TYPE_DISK;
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
        target.end_known = read_last_byte(file_of(file), target.last_byte) == (target.size > 0 ? 1 : 0);
    }
    // A read at an offset moves the position of a handle such as this: back to the start.
    if (reading != nullptr && move_to_start(file_of(file))) {
        *reading = file_of(file);
    } else {
        ::CloseHandle(file);
    }
    return target;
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
    system_queries queries;
    const file_sameness answer =
        compare(identity_by_queries(queries, file), identity_by_queries(queries, file_of(named)));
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
// more than the room given for their ids; 0 without a console), and whether standard input
// is that console.
console_company ask_console() {
    DWORD ids[2];
    DWORD mode = 0;
    return {.programs = static_cast<std::uint32_t>(::GetConsoleProcessList(ids, 2)),
            .input_is_console = ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != 0};
}

}  // namespace

bool wait_for_enter_before_ending() { return waits_for_enter(ask_console()); }

void prepare_process() {
    // By default the system meets a drive that is not ready with a dialog that waits for an
    // answer, and a crash with an error report box: such a call fails at once instead, and a
    // crash just ends the process. No console control handler is installed: Ctrl+C ends the
    // process, and the system does not end a thread in the middle of a synchronous write to
    // a file, so the line being written arrives whole all the same.
    constexpr UINT no_dialogs = SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX;
    ::SetErrorMode(::SetErrorMode(no_dialogs) | no_dialogs);
}

// Nothing holds a stop back here (see prepare_process), so none is ever pending.
bool stop_requested() { return false; }

void end_if_stop_requested() {}

}  // namespace support_pack::platform
