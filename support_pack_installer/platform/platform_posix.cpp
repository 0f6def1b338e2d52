// The file-system layer on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform.h"

namespace support_pack::platform {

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

// POSIX systems show no dialogs. A request to stop that the caller left to its default
// handling is recorded instead; one the caller ignores stays ignored, one it handles itself
// stays so, and a blocked one stays blocked.
void prepare_process() {
    struct sigaction record {};
    record.sa_handler = record_stop;
    sigemptyset(&record.sa_mask);
    for (const int signal : stop_signals) sigaddset(&record.sa_mask, signal);  // one at a time
    record.sa_flags = SA_RESTART;
    for (const int signal : stop_signals) {
        struct sigaction inherited {};
        if (::sigaction(signal, nullptr, &inherited) != 0) continue;
        if ((inherited.sa_flags & SA_SIGINFO) == 0 && inherited.sa_handler == SIG_DFL) {
            ::sigaction(signal, &record, nullptr);
        }
    }
}

bool stop_requested() { return requested_stop != 0; }

void end_if_stop_requested() {
    const int signal = requested_stop;
    if (signal == 0) return;
    // The signal's own default action ends the process, so that whoever waits for it sees
    // it ended by that signal, exactly as if it had not been held back.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    ::sigaction(signal, &default_action, nullptr);
    ::raise(signal);
}

}  // namespace support_pack::platform
