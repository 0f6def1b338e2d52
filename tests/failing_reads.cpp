// Reads failed part-way through a file, through seccomp's notifications to a listener.
#include "failing_reads.h"

#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

failing_reads::failing_reads(std::string name, std::uint64_t offset)
    : seccomp_listener(watched::reads), name_(std::move(name)), offset_(offset) {
    name_.insert(name_.begin(), '/');
}

bool failing_reads::fails(int pid, std::uint64_t fd) const {
    const std::string process = "/proc/" + std::to_string(pid);
    std::error_code error;
    const std::string path =
        std::filesystem::read_symlink(process + "/fd/" + std::to_string(fd), error).string();
    if (error || !path.ends_with(name_)) return false;
    // The position the read starts at, as the system tells it for the descriptor.
    std::ifstream info(process + "/fdinfo/" + std::to_string(fd));
    for (std::string word; info >> word;) {
        if (word != "pos:") continue;
        std::uint64_t position = 0;
        info >> position;
        return position >= offset_;
    }
    return false;
}

int failing_reads::answer_until_ended(std::chrono::milliseconds bound) {
    if (listener() < 0) return -1;
    const auto give_up = std::chrono::steady_clock::now() + bound;
    int failed = 0;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
        if (left.count() <= 0) return -1;
        pollfd ready{listener(), POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) return -1;
        // Once no process is left under the filter, the listener says so and has no more to tell.
        if ((ready.revents & POLLIN) == 0) return failed;
        seccomp_notif told{};
        if (::ioctl(listener(), SECCOMP_IOCTL_NOTIF_RECV, &told) != 0) continue;  // its process ended
        seccomp_notif_resp answer{};
        answer.id = told.id;
        if (fails(static_cast<int>(told.pid), told.data.args[0])) {
            answer.error = -EIO;
            ++failed;
        } else {
            answer.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        }
        ::ioctl(listener(), SECCOMP_IOCTL_NOTIF_SEND, &answer);
    }
}
