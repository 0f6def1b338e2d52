// Held creates: the answers to the opens that seccomp hands to the listener.
#include "held_creates.h"

#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>

held_creates::held_creates(watched opens) : seccomp_listener(opens) {}

bool held_creates::wait_for_create(std::chrono::milliseconds bound) {
    if (listener() < 0 || holding_) return false;
    pollfd ready{listener(), POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(bound.count())) != 1 || (ready.revents & POLLIN) == 0)
        return false;
    held_ = {};
    if (::ioctl(listener(), SECCOMP_IOCTL_NOTIF_RECV, &held_) != 0) return false;
    holding_ = true;
    return true;
}

void held_creates::let_it_run() {
    if (!holding_) return;
    answer(held_);
    holding_ = false;
}

void held_creates::refuse(int error) {
    if (!holding_) return;
    answer(held_, error);
    holding_ = false;
}
