// The file-system layer on Windows. Paths go through the ANSI entry points, so each reaches
// the system as the byte string it is.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstring>

#include "pack_list_access.h"
#include "platform.h"
#include "win32_files.h"

namespace support_pack::platform {

using win32::clamp_size;
using win32::file_of;
using win32::handle_of;
using win32::share_read_and_write;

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

// Append-only access: with FILE_APPEND_DATA and without FILE_WRITE_DATA the system puts every
// write at the end that the file has at that moment, whatever the file position says.
// FILE_READ_ATTRIBUTES lets the run ask which file it is.
constexpr DWORD append_only = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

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

namespace {

// The byte the run's lock covers: offset 2^63 - 1, far past any real end of a file, so that the
// lock, which Windows enforces on what it covers, keeps no reader or writer from the data. It
// is the last offset a share's server on a POSIX system can lock as well (its offsets are
// signed), so runs through such a server and runs on it take the very same byte.
constexpr DWORD locked_offset_low = 0xFFFFFFFF;
constexpr DWORD locked_offset_high = 0x7FFFFFFF;

OVERLAPPED at_locked_offset() {
    OVERLAPPED at{};
    at.Offset = locked_offset_low;
    at.OffsetHigh = locked_offset_high;
    return at;
}

// The very file the appending handle is open on, for reading alone and sharing everything.
HANDLE open_again_for_reading(file_handle appending) {
    return ::ReOpenFile(handle_of(appending), GENERIC_READ, share_read_and_write | FILE_SHARE_DELETE, 0);
}

bool read_ends(HANDLE looking, file_ends& into) {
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
    return told;
}

}  // namespace

// A lock is taken through a handle that may read or write the file's data, which the appending
// handle may not: one of its own, held until unlock, that may write the data and not read it.
// Others meet it as they meet the appending handle, whose appending is writing to them too, so
// an open that shares writing but not reading stays possible throughout the run; only the
// look's own reading handle, held for three calls, keeps such an open out.
lock_attempt try_lock(file_handle appending, file_lock& lock) {
    if (lock.own == no_file) {
        lock.own = file_of(
            ::ReOpenFile(handle_of(appending), FILE_WRITE_DATA, share_read_and_write | FILE_SHARE_DELETE, 0));
        if (lock.own == no_file) return lock_attempt::unavailable;
    }
    OVERLAPPED at = at_locked_offset();
    if (::LockFileEx(handle_of(lock.own), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                     &at)) {
        lock.held = true;
        return lock_attempt::had;
    }
    if (::GetLastError() == ERROR_LOCK_VIOLATION) return lock_attempt::held_elsewhere;
    unlock(appending, lock);
    return lock_attempt::unavailable;
}

void unlock(file_handle, file_lock& lock) {
    // Let go of explicitly: the system releases the locks of a closed handle only when it gets
    // round to it.
    if (lock.held) {
        OVERLAPPED at = at_locked_offset();
        ::UnlockFileEx(handle_of(lock.own), 0, 1, 0, &at);
    }
    if (lock.own != no_file) ::CloseHandle(handle_of(lock.own));
    lock = {};
}

bool size_of(file_handle file, std::uint64_t& size) {
    LARGE_INTEGER got{};
    if (!::GetFileSizeEx(handle_of(file), &got) || got.QuadPart < 0) return false;
    size = static_cast<std::uint64_t>(got.QuadPart);
    return true;
}

void wait_for_lock() { ::Sleep(10); }

bool look_at_ends(file_handle appending, const file_lock&, file_ends& into) {
    // While this handle is held, another program's open that shares no reading is refused, so
    // it is held for three calls alone.
    const HANDLE looking = open_again_for_reading(appending);
    if (looking == INVALID_HANDLE_VALUE) return false;
    const bool told = read_ends(looking, into);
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
