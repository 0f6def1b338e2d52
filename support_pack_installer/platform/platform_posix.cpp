// The file-system layer on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform.h"

namespace support_pack::platform {

// A figure list grows past 2 and 4 GiB over the years; with 32-bit offsets fstat fails on it
// and writes stop at 2 GiB. The build asks for 64-bit ones (_FILE_OFFSET_BITS=64).
static_assert(sizeof(off_t) >= sizeof(std::uint64_t), "file offsets must be 64-bit, on 32-bit builds too");

namespace {

// No handler is installed, so an interrupted call is rare; it is simply made again.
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

}  // namespace

readable_file open_for_reading(const char* path) {
    // O_NOFOLLOW refuses a symbolic link, which could lead anywhere outside the pack;
    // O_NONBLOCK keeps a pipe or a device from holding up the open. The descriptor is then
    // judged, never the name, which could change in between.
    const int fd = retry_on_interrupt(
        [&] { return ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK); });
    if (fd < 0) return {};
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || !clear_nonblocking(fd)) {
        ::close(fd);
        return {};
    }
    return {fd, static_cast<std::uint64_t>(info.st_size)};
}

file_id open_for_appending(const char* path) {
    constexpr int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    // An existing file is opened as it is. A missing one is created exclusively, so that only
    // a file this call made gets its permissions completed below. When another process
    // creates it in between, or the name is a symbolic link that points nowhere, the last
    // open creates or opens it without claiming it.
    bool created = false;
    int fd = retry_on_interrupt([&] { return ::open(path, flags); });
    if (fd < 0 && errno == ENOENT) {
        // 0666 less the umask: the usual permissions of a new text file.
        fd = retry_on_interrupt([&] { return ::open(path, flags | O_CREAT | O_EXCL, 0666); });
        created = fd >= 0;
        if (fd < 0 && errno == EEXIST)
            fd = retry_on_interrupt([&] { return ::open(path, flags | O_CREAT, 0666); });
    }
    if (fd < 0) return no_file;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || !clear_nonblocking(fd)) {
        ::close(fd);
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

bool same_file(file_id a, file_id b) {
    struct stat first {};
    struct stat second {};
    return ::fstat(static_cast<int>(a), &first) == 0 && ::fstat(static_cast<int>(b), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool move_to_start(file_id file) { return ::lseek(static_cast<int>(file), 0, SEEK_SET) == 0; }

std::ptrdiff_t read(file_id file, void* into, std::size_t size) {
    return retry_on_interrupt([&] { return ::read(static_cast<int>(file), into, size); });
}

std::ptrdiff_t write(file_id file, const void* from, std::size_t size) {
    return retry_on_interrupt([&] { return ::write(static_cast<int>(file), from, size); });
}

bool close(file_id file) {
    // After close() the descriptor is gone whatever it reports, even EINTR: never retry.
    return ::close(static_cast<int>(file)) == 0;
}

// POSIX systems show no dialogs, and every signal keeps the handling the process started with.
void prepare_process() {}

}  // namespace support_pack::platform
