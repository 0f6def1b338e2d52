// Reads failed part-way through a file, through seccomp's notifications to a listener.
#include "failing_reads.h"

#include <linux/seccomp.h>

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
    seccomp_notif told{};
    while (next_call(pid, give_up, told)) {
        const bool fail = fails(static_cast<int>(told.pid), told.data.args[0]);
        if (fail) ++failed;
        answer(told, fail ? EIO : 0);
    }
    return std::chrono::steady_clock::now() < give_up ? failed : -1;
}
