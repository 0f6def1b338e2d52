// Reads failed part-way through a file, through seccomp's notifications to a listener.
#include "failing_reads.h"

#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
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

int failing_reads::answer_until_ended(int pid, std::chrono::milliseconds bound) {
    if (listener() < 0) return -1;
    const auto give_up = std::chrono::steady_clock::now() + bound;
    int failed = 0;
    for (;;) {
        if (std::chrono::steady_clock::now() >= give_up) return -1;
        pollfd ready{listener(), POLLIN, 0};
        const int polled = ::poll(&ready, 1, 100);
        if (polled < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if ((ready.revents & POLLIN) == 0) {
            // No read waits. Once no process is left under the filter the listener says so
            // (POLLHUP, from Linux 5.8 on); on older systems the program is seen to have ended.
            if ((ready.revents & POLLHUP) != 0 || has_ended(pid)) return failed;
            continue;
        }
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
