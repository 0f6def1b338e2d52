// The file-system layer on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform.h"

namespace support_pack::platform {

namespace {

// No handler is installed, so an interrupted call is rare; it is simply made again.
template <typename Call>
auto retry_on_interrupt(Call call) {
    for (;;) {
        const auto result = call();
        if (result >= 0 || errno != EINTR) return result;
    }
}

}  // namespace

file_id open_for_reading(const char* path) {
    const int fd = retry_on_interrupt([&] { return ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY); });
    if (fd < 0) return no_file;
    // A directory opens for reading without complaint; it is not a file to read lines from.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        ::close(fd);
        return no_file;
    }
    return fd;
}

file_id open_for_appending(const char* path) {
    // 0666 less the umask: the usual permissions of a new text file.
    const int fd = retry_on_interrupt(
        [&] { return ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0666); });
    return fd < 0 ? no_file : fd;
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
