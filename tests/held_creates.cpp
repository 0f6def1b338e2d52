// Held creates: the answers to the opens that seccomp hands to the listener.
#include "held_creates.h"

#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>

held_creates::held_creates() : seccomp_listener(watched::creating_opens) {}

bool held_creates::wait_for_create(std::chrono::milliseconds bound) {
    if (listener() < 0 || holding_) return false;
    pollfd ready{listener(), POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(bound.count())) != 1 || (ready.revents & POLLIN) == 0)
        return false;
    seccomp_notif told{};
    if (::ioctl(listener(), SECCOMP_IOCTL_NOTIF_RECV, &told) != 0) return false;
    held_id_ = told.id;
    holding_ = true;
    return true;
}

void held_creates::let_it_run() {
    if (!holding_) return;
    seccomp_notif_resp answer{};
    answer.id = held_id_;
    answer.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    ::ioctl(listener(), SECCOMP_IOCTL_NOTIF_SEND, &answer);
    holding_ = false;
}

void held_creates::refuse(int error) {
    if (!holding_) return;
    seccomp_notif_resp answer{};
    answer.id = held_id_;
    answer.error = -error;
    ::ioctl(listener(), SECCOMP_IOCTL_NOTIF_SEND, &answer);
    holding_ = false;
}
