// The pack check's questions of a POSIX system. The append's walk through symbolic links and
// the open that takes nothing but a regular file are the platform layer's own (posix_files.h).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "check_platform.h"
#include "platform/posix_files.h"

namespace support_pack_check::check_platform {

namespace posix = support_pack::platform::posix;

path_kind kind_at(const char* path) {
    struct stat info {};
    if (::fstatat(AT_FDCWD, path, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? path_kind::nothing : path_kind::unknown;
    }
    if (S_ISLNK(info.st_mode)) return path_kind::link;
    if (S_ISREG(info.st_mode)) return path_kind::regular_file;
    if (S_ISDIR(info.st_mode)) return path_kind::directory;
    return path_kind::other;
}

namespace {

// Whether the file system under `fd` is an SMB share: its client makes up the modes it shows
// (from its mount options), and only the server can say who may write there.
bool on_smb_share(int fd) {
    struct statfs info {};
    if (::fstatfs(fd, &info) != 0) return false;
    // As the kernel's clients name themselves: cifs, SMB 2 and later, and the old smbfs.
    constexpr std::uint32_t cifs = 0xFF534D42;
    constexpr std::uint32_t smb2 = 0xFE534D42;
    constexpr std::uint32_t smbfs = 0x517B;
    const auto type = static_cast<std::uint32_t>(info.f_type);
    return type == cifs || type == smb2 || type == smbfs;
}

// Whether `name`, taken in `folder`, is on an SMB share; false where it cannot be told.
bool on_smb_share(int folder, const char* name) {
    const int fd = posix::retry_on_interrupt([&] { return ::openat(folder, name, O_PATH | O_CLOEXEC); });
    if (fd < 0) return false;
    const bool smb = on_smb_share(fd);
    ::close(fd);
    return smb;
}

// Whether another open file or process holds a lock over the byte an install's run locks:
// asked, never taken. A system without locks of an open file's own answers the question about
// a process's locks, which is as good for a question.
bool run_lock_held_elsewhere(int fd) {
    struct flock request = posix::run_lock_request(F_WRLCK);
    if (::fcntl(fd, F_OFD_GETLK, &request) != 0) {
        if (errno != EINVAL) return false;
        request = posix::run_lock_request(F_WRLCK);
        if (::fcntl(fd, F_GETLK, &request) != 0) return false;
    }
    return request.l_type != F_UNLCK;
}

// Fills in `target` for a path at which stat finds nothing: walks its symbolic links as an
// append does, to the name it would make a file at, and asks whether the user may make a file
// in the folder the append would make it in.
void look_at_missing(const char* path, append_target& target) {
    const posix::walk_end end = posix::walk_to_append_target(path, [&](int folder, const char* name) {
        struct stat here {};
        if (::fstatat(folder, name, &here, AT_SYMLINK_NOFOLLOW) != 0) {
            char name_folder[posix::name_size];
            // nothing at `name`: the append makes the file here, when its folder takes one
            target.may_append = errno == ENOENT && posix::folder_part(name, name_folder) &&
                                ::faccessat(folder, name_folder, W_OK | X_OK, AT_EACCESS) == 0;
            target.rights_on_server = on_smb_share(folder, name_folder);
            return false;
        }
        // Something else was made in between: no telling what an append would find.
        if (!S_ISLNK(here.st_mode)) return false;
        target.dangling_link = true;
        return true;
    });
    target.link_loop = end == posix::walk_end::too_many_links;
}

}  // namespace

append_target look_at_append_target(const char* path, file_handle* reading) {
    if (reading != nullptr) *reading = no_file;
    append_target target;
    struct stat info {};
    if (::stat(path, &info) != 0) {
        if (errno == ELOOP) {
            target.link_loop = true;
        } else if (errno == ENOENT) {
            look_at_missing(path, target);
        }
        return target;
    }
    target.exists = true;
    target.regular_file = S_ISREG(info.st_mode);
    if (!target.regular_file) return target;
    target.may_append = ::faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) == 0;
    target.rights_on_server = on_smb_share(AT_FDCWD, path);
    target.size = static_cast<std::uint64_t>(info.st_size);
    if (target.size == 0) {
        target.end_known = true;
        return target;
    }
    // Read only, through its links as the append goes, and only when it is still a regular
    // file: nothing else is ever opened. Without waiting for another's lease.
    struct stat opened {};
    const int fd =
        posix::open_if_regular(AT_FDCWD, path, true, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, opened);
    if (fd < 0) return target;
    // The SMB client answers the question by taking the lock on the server and letting it go:
    // there it is not asked, so that the check takes no lock, not even for a moment.
    target.install_at_work = !target.rights_on_server && run_lock_held_elsewhere(fd);
    target.size = static_cast<std::uint64_t>(opened.st_size);
    if (opened.st_size == 0) {
        target.end_known = true;
    } else {
        const ssize_t got =
            posix::retry_on_interrupt([&] { return ::pread(fd, &target.last_byte, 1, opened.st_size - 1); });
        target.end_known = got == 1;
    }
    // pread left the position at the first byte.
    if (reading != nullptr) {
        *reading = fd;
    } else {
        ::close(fd);
    }
    return target;
}

std::ptrdiff_t read_at(file_handle file, std::uint64_t offset, void* into, std::size_t size) {
    const ssize_t got = posix::retry_on_interrupt(
        [&] { return ::pread(static_cast<int>(file), into, size, static_cast<off_t>(offset)); });
    return got < 0 ? -1 : static_cast<std::ptrdiff_t>(got);
}

bool final_path(const char* path, char* into, std::size_t size) {
    char resolved[PATH_MAX];
    if (::realpath(path, resolved) == nullptr) return false;
    const std::size_t length = std::strlen(resolved);
    if (length >= size) return false;
    std::memcpy(into, resolved, length + 1);
    return true;
}

bool full_path(const char* path, char* into, std::size_t size) {
    char folder[posix::name_size];
    if (!posix::folder_part(path, folder)) return false;
    char resolved[PATH_MAX];
    if (::realpath(folder, resolved) == nullptr) return false;
    const char* const last_slash = std::strrchr(path, '/');
    const char* const name = last_slash == nullptr ? path : last_slash + 1;
    const std::size_t folder_size = std::strlen(resolved);
    const bool at_root = folder_size == 1;  // "/": no second slash before the name
    const std::size_t name_length = std::strlen(name);
    const std::size_t needed = folder_size + (at_root ? 0 : 1) + name_length + 1;
    if (needed > size) return false;
    std::memcpy(into, resolved, folder_size);
    std::size_t at = folder_size;
    if (!at_root) into[at++] = '/';
    std::memcpy(into + at, name, name_length + 1);
    return true;
}

file_sameness same_file_as(file_handle file, const char* path) {
    struct stat open_one {};
    struct stat named {};
    if (::fstat(static_cast<int>(file), &open_one) != 0) return file_sameness::unknown;
    if (::stat(path, &named) != 0) return errno == ENOENT ? file_sameness::different : file_sameness::unknown;
    return open_one.st_dev == named.st_dev && open_one.st_ino == named.st_ino ? file_sameness::same
                                                                              : file_sameness::different;
}

folder_entry enter_folder(const char* path) {
    if (::chdir(path) == 0) return folder_entry::entered;
    switch (errno) {
        case ENOENT:
            return folder_entry::missing;
        case ENOTDIR:
            return folder_entry::not_a_folder;
        case EACCES:
            return folder_entry::not_permitted;
        default:
            return folder_entry::refused;
    }
}

void binary_standard_output() {}

bool wait_for_enter_before_ending() { return false; }

bool list_current_folder(bool (*visit)(void* context, const char* name), void* context) {
    DIR* const folder = ::opendir(".");
    if (folder == nullptr) return false;
    bool whole = true;
    for (;;) {
        errno = 0;
        const dirent* const entry = ::readdir(folder);
        if (entry == nullptr) {
            whole = errno == 0;
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        if (!visit(context, entry->d_name)) break;
    }
    ::closedir(folder);
    return whole;
}

}  // namespace support_pack_check::check_platform
