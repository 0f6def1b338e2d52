// The file-system layer on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform.h"

namespace support_pack::platform {

// A figure list grows past 2 and 4 GiB over the years; with 32-bit offsets fstat fails on it
// and writes stop at 2 GiB. The build asks for 64-bit ones (_FILE_OFFSET_BITS=64).
static_assert(sizeof(off_t) >= sizeof(std::uint64_t), "file offsets must be 64-bit, on 32-bit builds too");

namespace {

// The only handler, the one that records a request to stop, asks for interrupted calls to be
// restarted, so an interrupted call is rare; it is simply made again.
template <typename Call>
auto retry_on_interrupt(Call call) {
    for (;;) {
        const auto result = call();
        if (result >= 0 || errno != EINTR) return result;
    }
}

// Opened without waiting, a file is read and written as usual: calls wait for their data.
bool clear_nonblocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// Where the system shows every descriptor of the process as a name that opens its file again.
constexpr char descriptor_names[] = "/proc/self/fd/";

// Gives `fd` when it is open on the very file `looked` describes, still a regular file, with
// `info` filled in; otherwise closes it and gives -1 with errno EINVAL. A file made in between
// may get the freed number of the one looked at, so the kind is judged again too.
int kept_if_the_file_looked_at(int fd, const struct stat& looked, struct stat& info) {
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_dev != looked.st_dev ||
        info.st_ino != looked.st_ino) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

// Opens `name` in `folder` by looking first and comparing after, for systems that show no
// descriptor names (no /proc, as in a bare chroot). The name is looked at, opened only when it
// was a regular file, and what was opened is judged again by its descriptor: when it is not the
// file looked at, the name was changed in between, and it is refused. Another process can
// still swap the name between the look and the open, and the open then runs once on what it
// swapped in; so `open_flags` must hold O_NONBLOCK, for the open of a pipe or a device put
// there not to wait. `look_flags` is AT_SYMLINK_NOFOLLOW where the open refuses links, so that
// both see the same file.
int look_then_open(int folder, const char* name, int look_flags, int open_flags, struct stat& info) {
    struct stat looked {};
    if (::fstatat(folder, name, &looked, look_flags) != 0) return -1;
    if (!S_ISREG(looked.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    const int fd = retry_on_interrupt([&] { return ::openat(folder, name, open_flags); });
    if (fd < 0) return -1;
    return kept_if_the_file_looked_at(fd, looked, info);
}

// Opens `name` in `folder` only when it is a regular file: opening a device runs its driver's
// open routine (a tape rewinds, a watchdog arms) and opening a named pipe wakes its writer,
// even when the descriptor is refused at once afterwards, so anything but a regular file is
// refused unopened. The name is taken with O_PATH, which runs no open routine of any file and
// breaks no lease; that descriptor is judged; and only a regular file is opened, as that very
// file, through its descriptor's name: no other process can swap anything in between. The
// open then waits, as any program's does, for a lease another process holds on the file to be
// given back. `follow` is false where a symbolic link is refused, and `open_flags` hold
// neither O_NOFOLLOW nor O_NONBLOCK: the open by the descriptor's name follows the system's
// own link to the file, and O_NONBLOCK is added only where the system shows no such names.
// Gives -1 with errno set when refused; errno is ENOENT only when nothing is at the name.
int open_if_regular(int folder, const char* name, bool follow, int open_flags, struct stat& info) {
    const int place = retry_on_interrupt(
        [&] { return ::openat(folder, name, O_PATH | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW)); });
    if (place < 0) return -1;
    struct stat looked {};
    if (::fstat(place, &looked) != 0 || !S_ISREG(looked.st_mode)) {
        ::close(place);
        errno = EINVAL;
        return -1;
    }
    char place_name[sizeof descriptor_names + std::numeric_limits<int>::digits10 + 1] = {};
    std::memcpy(place_name, descriptor_names, sizeof descriptor_names - 1);
    std::to_chars(place_name + sizeof descriptor_names - 1, place_name + sizeof place_name - 1, place);
    const int fd = retry_on_interrupt([&] { return ::open(place_name, open_flags); });
    const int open_error = errno;
    ::close(place);
    if (fd < 0) {
        if (open_error != ENOENT) {
            errno = open_error;
            return -1;
        }
        // No descriptor names: the descriptor we hold is not missing, /proc is.
        return follow ? look_then_open(folder, name, 0, open_flags | O_NONBLOCK, info)
                      : look_then_open(folder, name, AT_SYMLINK_NOFOLLOW,
                                       open_flags | O_NONBLOCK | O_NOFOLLOW, info);
    }
    return kept_if_the_file_looked_at(fd, looked, info);
}

}  // namespace

readable_file open_for_reading(const char* path) {
    // A symbolic link is refused, as it could lead anywhere outside the pack.
    struct stat info {};
    const int fd = open_if_regular(AT_FDCWD, path, false, O_RDONLY | O_CLOEXEC | O_NOCTTY, info);
    if (fd < 0) return {};
    if (!clear_nonblocking(fd)) {
        ::close(fd);
        return {};
    }
    return {fd, static_cast<std::uint64_t>(info.st_size)};
}

namespace {

constexpr int append_flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY;
// Room for a path, and for what a symbolic link holds: at most a path less its terminating zero.
constexpr std::size_t name_size = 4096;
// The most symbolic links the system follows in one path; a longer chain it refuses (ELOOP),
// so nothing is ever made at its end.
constexpr int max_link_hops = 40;

// Makes the file, only when nothing is at `name` (a dangling link counts as something).
int create_in(int folder, const char* name) {
    // 0666 less the umask, where the file is made: the usual permissions of a new text file.
    return retry_on_interrupt([&] { return ::openat(folder, name, append_flags | O_CREAT | O_EXCL, 0666); });
}

// Opens what is at `name` when it is a regular file, through every link the system follows.
int open_existing_in(int folder, const char* name) {
    struct stat info {};
    return open_if_regular(folder, name, true, append_flags, info);
}

// Moves `name` on to the target of the symbolic link at `name`, and `folder` on to the folder
// that target is taken in: a relative target is taken in the folder of its link, held open for
// that, so no path is pieced together and a target as long as the system takes is walked like
// a short one. The target is read into whichever of `targets` `name` does not lie in. When
// `name` is no link after all (another process made the file in between), both stay, for the
// next round to open what is there now. False when the walk ends here: the target is too long
// for any path, or its folder cannot be opened (`folder` is then closed, and -1).
//
// The folder is held with O_PATH, which asks for no right but searching it, as the system's
// own walk does: opened for reading instead, a folder its user may search but not read (--x)
// would be refused, and a relative link in it would lead nowhere for that user.
bool follow_link(int& folder, const char*& name, char (&targets)[2][name_size]) {
    char* const target = name == targets[0] ? targets[1] : targets[0];
    const ssize_t target_size = ::readlinkat(folder, name, target, name_size);
    if (target_size < 0) return true;
    const std::size_t size = static_cast<std::size_t>(target_size);
    if (size == name_size) return false;  // cut short: longer than any path the system takes
    target[size] = '\0';
    const char* const last_slash = std::strrchr(name, '/');
    if (target[0] != '/' && last_slash != nullptr) {
        char folder_name[name_size];
        const std::size_t folder_size = static_cast<std::size_t>(last_slash + 1 - name);
        std::memcpy(folder_name, name, folder_size);
        folder_name[folder_size] = '\0';
        const int link_folder = retry_on_interrupt(
            [&] { return ::openat(folder, folder_name, O_PATH | O_DIRECTORY | O_CLOEXEC); });
        if (folder >= 0) ::close(folder);
        folder = link_folder;
        if (folder < 0) return false;
    }
    name = target;
    return true;
}

// Opens for reading, which is all a flush asks, the folder that `name`, taken in `folder`, was
// just made in: the folder part of `name`, or `folder` itself when it has none. Taken by the
// same name right after the create, so it is that create's folder unless another process
// renamed a folder in between. -1 when it cannot be opened (one its user may write and search
// but not read, say).
int open_folder_of(int folder, const char* name) {
    char folder_name[name_size] = ".";
    const char* const last_slash = std::strrchr(name, '/');
    if (last_slash != nullptr) {
        const std::size_t size = static_cast<std::size_t>(last_slash + 1 - name);
        if (size >= name_size) return -1;
        std::memcpy(folder_name, name, size);
        folder_name[size] = '\0';
    }
    return retry_on_interrupt(
        [&] { return ::openat(folder, folder_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
}

// Creates the file at the end of `path` when nothing is there, or opens what is there when it
// is a regular file; anything else is refused unopened. Only a file this call made itself (by
// an exclusive create) is reported as `created`, so that completing its permissions can never
// touch a file that existed before; `made_in` is then the folder it was made in, opened when
// `open_folder` asks for it, else -1. A symbolic link to a file not there yet is followed link
// by link until the missing file itself is created.
int open_or_create(const char* path, bool open_folder, bool& created, int& made_in) {
    char targets[2][name_size];
    const char* name = path;
    int folder = AT_FDCWD;  // where `name` is taken from when it is relative
    int fd = -1;
    // One round per link of the longest chain the system follows, and one for the file at its end.
    for (int round = 0; round <= max_link_hops; ++round) {
        fd = open_existing_in(folder, name);
        if (fd >= 0 || errno != ENOENT) break;
        fd = create_in(folder, name);
        if (fd >= 0) {
            created = true;
            if (open_folder) made_in = open_folder_of(folder, name);
            break;
        }
        if (errno != EEXIST) {
            // Refused; or another process made the file in between, and the file system says
            // so by another error (a share may answer EPERM). Whatever is there now is opened;
            // when nothing is, nothing is made.
            fd = open_existing_in(folder, name);
            break;
        }
        // Something is there after all: a symbolic link that leads to no file yet, or a file
        // another process made in between, which the next round opens.
        if (!follow_link(folder, name, targets)) break;
    }
    if (folder >= 0) ::close(folder);  // AT_FDCWD is no descriptor
    return fd;
}

}  // namespace

file_handle open_for_appending(const char* path, file_handle* made_in) {
    bool created = false;
    int folder = -1;
    const int fd = open_or_create(path, made_in != nullptr, created, folder);
    if (made_in != nullptr) *made_in = folder >= 0 ? folder : no_file;
    if (fd < 0) return no_file;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || !clear_nonblocking(fd)) {
        ::close(fd);
        if (folder >= 0) ::close(folder);
        if (made_in != nullptr) *made_in = no_file;
        return no_file;
    }
    // A umask may take the user's own read or write bit away; a figure list its own user
    // cannot write would silently take no later install. Group and other bits keep the umask.
    // Should the change be refused, this descriptor still writes: the run goes on.
    constexpr mode_t user_read_write = S_IRUSR | S_IWUSR;
    if (created && (info.st_mode & user_read_write) != user_read_write) {
        ::fchmod(fd, (info.st_mode & 07777) | user_read_write);
    }
    return fd;
}

file_sameness same_file(file_handle a, file_handle b) {
    struct stat first {};
    struct stat second {};
    if (::fstat(static_cast<int>(a), &first) != 0 || ::fstat(static_cast<int>(b), &second) != 0) {
        return file_sameness::unknown;
    }
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino ? file_sameness::same
                                                                          : file_sameness::different;
}

std::ptrdiff_t read_last_byte(file_handle file, char& into) {
    struct stat info {};
    if (::fstat(static_cast<int>(file), &info) != 0) return -1;
    if (info.st_size == 0) return 0;
    return retry_on_interrupt([&] { return ::pread(static_cast<int>(file), &into, 1, info.st_size - 1); });
}

bool look_at_ends(file_handle appending, file_ends& into) {
    // The very file the descriptor is open on, by the name the system gives the descriptor:
    // no other process can swap another in under it. The system judges the right to read
    // afresh, so a file its user may not read is not opened. Without waiting for a lease.
    char name[sizeof descriptor_names + std::numeric_limits<int>::digits10 + 1] = {};
    std::memcpy(name, descriptor_names, sizeof descriptor_names - 1);
    std::to_chars(name + sizeof descriptor_names - 1, name + sizeof name - 1, static_cast<int>(appending));
    const int fd = retry_on_interrupt(
        [&] { return ::openat(AT_FDCWD, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); });
    if (fd < 0) return false;
    struct stat info {};
    bool told = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (told) {
        into.size = static_cast<std::uint64_t>(info.st_size);
        const std::size_t first = static_cast<std::size_t>(std::min<off_t>(info.st_size, sizeof into.first));
        const off_t last = info.st_size - 1;
        told = first == 0 || (retry_on_interrupt([&] { return ::pread(fd, into.first, first, 0); }) ==
                                  static_cast<ssize_t>(first) &&
                              retry_on_interrupt([&] { return ::pread(fd, &into.last, 1, last); }) == 1);
    }
    ::close(fd);
    return told;
}

void wait_briefly() {
    // Asks for a few microseconds; the system's timer slack makes it some tens.
    struct timespec moment {
        0, 10'000
    };
    ::nanosleep(&moment, nullptr);
}

bool move_to_start(file_handle file) { return ::lseek(static_cast<int>(file), 0, SEEK_SET) == 0; }

std::ptrdiff_t read(file_handle file, void* into, std::size_t size) {
    return retry_on_interrupt([&] { return ::read(static_cast<int>(file), into, size); });
}

std::ptrdiff_t write(file_handle file, const void* from, std::size_t size) {
    return retry_on_interrupt([&] { return ::write(static_cast<int>(file), from, size); });
}

bool flush_to_disk(file_handle file) {
    // The data and what is needed to read it back (the file's size), not its time stamps.
    return retry_on_interrupt([&] { return ::fdatasync(static_cast<int>(file)); }) == 0;
}

bool flush_folder(file_handle folder) {
    // A folder's names are its data: fsync, as fdatasync may leave them out.
    return retry_on_interrupt([&] { return ::fsync(static_cast<int>(folder)); }) == 0;
}

bool close(file_handle file) {
    // After close() the descriptor is gone whatever it reports, even EINTR: never retry.
    return ::close(static_cast<int>(file)) == 0;
}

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

// The folder part of `path` ("." when it has none), written into `into`. False when it does not fit.
bool folder_of(const char* path, char (&into)[name_size]) {
    const char* const last_slash = std::strrchr(path, '/');
    if (last_slash == nullptr) {
        std::strcpy(into, ".");
        return true;
    }
    const std::size_t size = last_slash == path ? 1 : static_cast<std::size_t>(last_slash - path);
    if (size >= name_size) return false;
    std::memcpy(into, path, size);
    into[size] = '\0';
    return true;
}

// Fills in `target` for a path at which stat finds nothing: follows its symbolic links link by
// link, as open_or_create does, to the name that an append would make, and asks whether the
// user may make a file in the folder that name is in.
void look_at_missing(const char* path, append_target& target) {
    char targets[2][name_size];
    const char* name = path;
    int folder = AT_FDCWD;  // where `name` is taken from when it is relative
    for (int round = 0;; ++round) {
        struct stat here {};
        if (::fstatat(folder, name, &here, AT_SYMLINK_NOFOLLOW) != 0) {
            char name_folder[name_size];
            // nothing at `name`: the append makes the file here, when its folder takes one
            target.may_append = errno == ENOENT && folder_of(name, name_folder) &&
                                ::faccessat(folder, name_folder, W_OK | X_OK, AT_EACCESS) == 0;
            break;
        }
        // Something else was made in between: no telling what an append would find.
        if (!S_ISLNK(here.st_mode)) break;
        target.dangling_link = true;
        if (round == max_link_hops) {
            target.link_loop = true;
            break;
        }
        if (!follow_link(folder, name, targets)) break;
    }
    if (folder >= 0) ::close(folder);  // AT_FDCWD is no descriptor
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
    target.size = static_cast<std::uint64_t>(info.st_size);
    if (target.size == 0) {
        target.end_known = true;
        return target;
    }
    // Read only, through its links as the append goes, and only when it is still a regular
    // file: nothing else is ever opened. Without waiting for another's lease.
    struct stat opened {};
    const int fd =
        open_if_regular(AT_FDCWD, path, true, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, opened);
    if (fd < 0) return target;
    target.size = static_cast<std::uint64_t>(opened.st_size);
    if (opened.st_size == 0) {
        target.end_known = true;
    } else {
        const ssize_t got =
            retry_on_interrupt([&] { return ::pread(fd, &target.last_byte, 1, opened.st_size - 1); });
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

bool full_path(const char* path, char* into, std::size_t size) {
    char folder[name_size];
    if (!folder_of(path, folder)) return false;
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

namespace {

// A request to stop: an interrupt from the terminal, a request to terminate, or the end of
// the terminal's session. Their default action ends the process at once, and the system may
// then cut a write short at a page boundary of the file, leaving part of a line behind.
constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

// The request to stop that came, or 0. A signal handler can reach nothing but an object of
// static duration, so this one flag is the process's only global state; the handler writes
// it and the run only reads it.
volatile std::sig_atomic_t requested_stop = 0;

void record_stop(int signal) {
    if (requested_stop == 0) requested_stop = signal;
}

}  // namespace

// POSIX systems show no dialogs. No handler comes through exec, only "ignored" and "default"
// do: those are the only two choices of the caller's to tell apart, and only "default" is
// changed. A blocked signal stays blocked.
//
// A write past the largest file the process may make (`ulimit -f`) raises SIGXFSZ, whose
// default ends the process with the line cut at the limit; ignored, the write fails with
// EFBIG instead.
void prepare_process() {
    struct sigaction size_limit {};
    if (::sigaction(SIGXFSZ, nullptr, &size_limit) == 0 && size_limit.sa_handler == SIG_DFL) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGXFSZ, &ignore, nullptr);
    }

    struct sigaction record {};
    record.sa_handler = record_stop;
    sigemptyset(&record.sa_mask);
    for (const int signal : stop_signals) sigaddset(&record.sa_mask, signal);  // one at a time
    record.sa_flags = SA_RESTART;
    for (const int signal : stop_signals) {
        struct sigaction inherited {};
        if (::sigaction(signal, nullptr, &inherited) != 0) continue;
        if (inherited.sa_handler == SIG_DFL) ::sigaction(signal, &record, nullptr);
    }
}

bool stop_requested() { return requested_stop != 0; }

void end_if_stop_requested() {
    const int signal = requested_stop;
    if (signal == 0) return;
    // Whoever waits for the process sees it ended by that very signal.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    ::sigaction(signal, &default_action, nullptr);
    ::raise(signal);
}

}  // namespace support_pack::platform
