// The file-system layer on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "platform.h"
#include "posix_files.h"

namespace support_pack::platform {

// A figure list grows past 2 and 4 GiB over the years; with 32-bit offsets fstat fails on it
// and writes stop at 2 GiB. The build asks for 64-bit ones (_FILE_OFFSET_BITS=64).
static_assert(sizeof(off_t) >= sizeof(std::uint64_t), "file offsets must be 64-bit, on 32-bit builds too");

using posix::name_size;
using posix::retry_on_interrupt;

namespace {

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

}  // namespace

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
int posix::open_if_regular(int folder, const char* name, bool follow, int open_flags, struct stat& info) {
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
    const int fd = retry_on_interrupt([&] { return ::openat(AT_FDCWD, place_name, open_flags); });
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

readable_file open_for_reading(const char* path) {
    // A symbolic link is refused, as it could lead anywhere outside the pack.
    struct stat info {};
    const int fd = posix::open_if_regular(AT_FDCWD, path, false, O_RDONLY | O_CLOEXEC | O_NOCTTY, info);
    if (fd < 0) return {};
    if (!clear_nonblocking(fd)) {
        ::close(fd);
        return {};
    }
    return {fd, static_cast<std::uint64_t>(info.st_size)};
}

namespace {

constexpr int append_flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY;

// Makes the file, only when nothing is at `name` (a dangling link counts as something).
int create_in(int folder, const char* name) {
    // 0666 less the umask, where the file is made: the usual permissions of a new text file.
    return retry_on_interrupt([&] { return ::openat(folder, name, append_flags | O_CREAT | O_EXCL, 0666); });
}

// How often an open refused by a file that has no permission bits at all is tried again, 10 ms
// apart: a second.
constexpr int unmoded_attempts = 100;

// Opens what is at `name` when it is a regular file, through every link the system follows.
// A file with no permission bits at all that refuses the open is, as a rule, one that another
// machine is making on an NFSv3 share this very moment: its server makes a file of an exclusive
// create with none, and the client gives it its mode in a second request (measured: through
// four NFSv3 mounts, a pack in 2 of 12 rounds found the list so and installed nothing). Such a
// refusal is tried again, 10 ms apart, for at most a second. The mode may also come between
// the refusal and the look at the file (measured: 7 of 120 such rounds lost a pack when that
// look ended the tries), so a refusal ends them only when the look before it saw the same
// mode: a file its mode keeps from the user is tried twice.
int open_existing_in(int folder, const char* name) {
    bool looked_before = false;
    mode_t mode_before = 0;
    for (int attempt = 1;; ++attempt) {
        struct stat info {};
        const int fd = posix::open_if_regular(folder, name, true, append_flags, info);
        if (fd >= 0 || errno != EACCES || attempt == unmoded_attempts) return fd;
        struct stat looked {};
        if (::fstatat(folder, name, &looked, 0) != 0 || !S_ISREG(looked.st_mode)) {
            errno = EACCES;
            return -1;
        }
        const mode_t mode = looked.st_mode & 07777;
        if (mode != 0 && looked_before && mode == mode_before) {
            errno = EACCES;
            return -1;
        }
        looked_before = true;
        mode_before = mode;
        if (mode == 0) {
            struct timespec pause {
                0, 10'000'000
            };
            ::nanosleep(&pause, nullptr);
        }
    }
}

}  // namespace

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
bool posix::follow_link(int& folder, const char*& name, char (&targets)[2][name_size]) {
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

bool posix::folder_part(const char* name, char (&into)[name_size]) {
    const char* const last_slash = std::strrchr(name, '/');
    if (last_slash == nullptr) {
        std::strcpy(into, ".");
        return true;
    }
    const std::size_t size = static_cast<std::size_t>(last_slash + 1 - name);
    if (size >= name_size) return false;
    std::memcpy(into, name, size);
    into[size] = '\0';
    return true;
}

namespace {

// Opens for reading, which is all a flush asks, the folder that `name`, taken in `folder`, was
// just made in: the folder part of `name`, or `folder` itself when it has none. Taken by the
// same name right after the create, so it is that create's folder unless another process
// renamed a folder in between. -1 when it cannot be opened (one its user may write and search
// but not read, say).
int open_folder_of(int folder, const char* name) {
    char folder_name[name_size];
    if (!posix::folder_part(name, folder_name)) return -1;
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
    int fd = -1;
    posix::walk_to_append_target(path, [&](int folder, const char* name) {
        fd = open_existing_in(folder, name);
        if (fd >= 0 || errno != ENOENT) return false;
        fd = create_in(folder, name);
        if (fd >= 0) {
            created = true;
            if (open_folder) made_in = open_folder_of(folder, name);
            return false;
        }
        if (errno != EEXIST) {
            // Refused; or another process made the file in between, and the file system says
            // so by another error (a share may answer EPERM). Whatever is there now is opened;
            // when nothing is, nothing is made.
            fd = open_existing_in(folder, name);
            return false;
        }
        // Something is there after all: a symbolic link that leads to no file yet, or a file
        // another process made in between, which the next round opens.
        return true;
    });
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

namespace {

// Opens for reading alone, without waiting for a lease, the very file that `fd` is open on, by
// the name the system gives the descriptor: no other process can swap another in under it.
// The system judges the right to read afresh, so a file its user may not read is not opened.
int open_again_for_reading(int fd) {
    char name[sizeof descriptor_names + std::numeric_limits<int>::digits10 + 1] = {};
    std::memcpy(name, descriptor_names, sizeof descriptor_names - 1);
    std::to_chars(name + sizeof descriptor_names - 1, name + sizeof name - 1, fd);
    return retry_on_interrupt(
        [&] { return ::openat(AT_FDCWD, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); });
}

// The size, the first two bytes and the last byte of the regular file `fd` reads.
bool read_ends(int fd, file_ends& into) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    into.size = static_cast<std::uint64_t>(info.st_size);
    const std::size_t first = static_cast<std::size_t>(std::min<off_t>(info.st_size, sizeof into.first));
    const off_t last = info.st_size - 1;
    return first == 0 || (retry_on_interrupt([&] { return ::pread(fd, into.first, first, 0); }) ==
                              static_cast<ssize_t>(first) &&
                          retry_on_interrupt([&] { return ::pread(fd, &into.last, 1, last); }) == 1);
}

// How a file_lock was taken: as a lock of the open file itself (F_OFD_SETLK), which only the
// release of that open file lets go; or, where the system has none of those, as a lock of the
// process (F_SETLK), which the close of any descriptor of the file lets go.
constexpr int lock_of_the_open_file = 1;
constexpr int lock_of_the_process = 2;

// Another process, or another machine through the share, holds a lock over that byte.
bool held_elsewhere(int error) { return error == EAGAIN || error == EACCES; }

}  // namespace

lock_attempt try_lock(file_handle appending, file_lock& lock) {
    const int fd = static_cast<int>(appending);
    struct flock request = posix::run_lock_request(F_WRLCK);
    if (::fcntl(fd, F_OFD_SETLK, &request) == 0) {
        lock.held = true;
        lock.kind = lock_of_the_open_file;
        return lock_attempt::had;
    }
    // ENOLCK (a share without a lock manager), EOPNOTSUPP or ENOSYS (a file system without
    // locks): no lock is to be had. EINVAL: the system has no locks of an open file's own.
    if (held_elsewhere(errno)) return lock_attempt::held_elsewhere;
    if (errno != EINVAL) return lock_attempt::unavailable;
    // A lock of the process: the look at the file's ends then reads through a descriptor
    // opened before the lock and kept until unlock, since closing one after would let it go.
    if (lock.own == no_file) {
        const int reading = open_again_for_reading(fd);
        lock.own = reading >= 0 ? reading : no_file;
    }
    request = posix::run_lock_request(F_WRLCK);
    if (::fcntl(fd, F_SETLK, &request) == 0) {
        lock.held = true;
        lock.kind = lock_of_the_process;
        return lock_attempt::had;
    }
    if (held_elsewhere(errno)) return lock_attempt::held_elsewhere;
    unlock(appending, lock);
    return lock_attempt::unavailable;
}

void unlock(file_handle appending, file_lock& lock) {
    if (lock.held) {
        struct flock request = posix::run_lock_request(F_UNLCK);
        ::fcntl(static_cast<int>(appending), lock.kind == lock_of_the_open_file ? F_OFD_SETLK : F_SETLK,
                &request);
    }
    if (lock.own != no_file) ::close(static_cast<int>(lock.own));
    lock = {};
}

bool size_of(file_handle file, std::uint64_t& size) {
    // fstat of the appending descriptor, never an open of its own: through four NFSv4.2 mounts
    // of one client, waiters that opened the list for reading every 10 ms had their client keep
    // its old idea of the file's end under the lock, and wrote one pack over another's.
    struct stat info {};
    if (::fstat(static_cast<int>(file), &info) != 0) return false;
    size = static_cast<std::uint64_t>(info.st_size);
    return true;
}

void wait_for_lock() {
    struct timespec pause {
        0, 10'000'000
    };
    ::nanosleep(&pause, nullptr);
}

bool look_at_ends(file_handle appending, const file_lock& lock, file_ends& into) {
    if (lock.own != no_file) return read_ends(static_cast<int>(lock.own), into);
    const int fd = open_again_for_reading(static_cast<int>(appending));
    if (fd < 0) return false;
    const bool told = read_ends(fd, into);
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
