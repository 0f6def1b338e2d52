// Held writes: the answers to the writes that seccomp hands to the listener.
#include "held_writes.h"

#include <poll.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <chrono>

held_writes::held_writes() : seccomp_listener(watched::writes) {}

bool held_writes::next_call(int pid, std::chrono::steady_clock::time_point give_up,
                            seccomp_notif& told) const {
    if (listener() < 0) return false;
    while (std::chrono::steady_clock::now() < give_up) {
        pollfd ready{listener(), POLLIN, 0};
        const int polled = ::poll(&ready, 1, 100);
        if (polled < 0 && errno != EINTR) return false;
        if (polled <= 0) {
            if (has_ended(pid)) return false;
            continue;
        }
        if ((ready.revents & POLLIN) == 0) {
            // No process is left under the filter (Linux 5.8 on), or the program has ended.
            if ((ready.revents & POLLHUP) != 0 || has_ended(pid)) return false;
            continue;
        }
        told = {};
        if (::ioctl(listener(), SECCOMP_IOCTL_NOTIF_RECV, &told) == 0) return true;
        // The call was cancelled before it was taken (its process ended, or a signal came).
    }
    return false;
}

bool held_writes::is_held_write(const seccomp_notif& told) const {
    return told.pid == held_.pid && told.data.nr == held_.data.nr &&
           told.data.args[0] == held_.data.args[0] && told.data.args[1] == held_.data.args[1] &&
           told.data.args[2] == held_.data.args[2];
}

bool held_writes::let_run(const seccomp_notif& told) const {
    seccomp_notif_resp answer{};
    answer.id = told.id;
    answer.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    return ::ioctl(listener(), SECCOMP_IOCTL_NOTIF_SEND, &answer) == 0 || errno != ENOENT;
}

bool held_writes::hold_write(int pid, int n, std::chrono::milliseconds bound) {
    if (holding_) return false;
    const auto give_up = std::chrono::steady_clock::now() + bound;
    seccomp_notif told{};
    for (int made = 1; next_call(pid, give_up, told); ++made) {
        if (made == n) {
            held_ = told;
            holding_ = true;
            return true;
        }
        let_run(told);
    }
    return false;
}

bool held_writes::wait_for_it_again(int pid, std::chrono::milliseconds bound) {
    if (!holding_) return false;
    seccomp_notif told{};
    if (!next_call(pid, std::chrono::steady_clock::now() + bound, told)) {
        holding_ = false;
        return false;
    }
    const bool again = is_held_write(told);
    held_ = told;
    return again;
}

int held_writes::let_all_run_until_ended(int pid, std::chrono::milliseconds bound) {
    const auto give_up = std::chrono::steady_clock::now() + bound;
    // A signal may have cancelled the held write since it was last seen: it is then made
    // again, and that is no later write.
    bool cancelled = holding_ && !let_run(held_);
    holding_ = false;
    int later = 0;
    seccomp_notif told{};
    while (next_call(pid, give_up, told)) {
        if (cancelled && is_held_write(told)) {
            cancelled = !let_run(told);
            continue;
        }
        cancelled = false;
        let_run(told);
        ++later;
    }
    return std::chrono::steady_clock::now() < give_up ? later : -1;
}
