// Held writes: the answers to the writes that seccomp hands to the listener.
#include "held_writes.h"

#include <chrono>

held_writes::held_writes() : seccomp_listener(watched::writes) {}

bool held_writes::is_held_write(const seccomp_notif& told) const {
    return told.pid == held_.pid && told.data.nr == held_.data.nr &&
           told.data.args[0] == held_.data.args[0] && told.data.args[1] == held_.data.args[1] &&
           told.data.args[2] == held_.data.args[2];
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
        answer(told);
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
    bool cancelled = holding_ && !answer(held_);
    holding_ = false;
    int later = 0;
    seccomp_notif told{};
    while (next_call(pid, give_up, told)) {
        if (cancelled && is_held_write(told)) {
            cancelled = !answer(told);
            continue;
        }
        cancelled = false;
        answer(told);
        ++later;
    }
    return std::chrono::steady_clock::now() < give_up ? later : -1;
}
