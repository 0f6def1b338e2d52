// Held creates through seccomp's notifications to a listener in user space.
#include "held_creates.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace {

// The low 32 bits of a system call's argument, where the open flags lie (little-endian).
constexpr std::uint32_t low_word_of_arg(int n) {
    return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + n * sizeof(std::uint64_t));
}

// One byte of data with room beside it for one descriptor, as sendmsg and recvmsg take them.
struct descriptor_message {
    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr header{};

    descriptor_message() {
        header.msg_iov = &data;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
    }
    descriptor_message(const descriptor_message&) = delete;
    descriptor_message& operator=(const descriptor_message&) = delete;
};

}  // namespace

held_creates::held_creates() {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0) {
        child_end_ = ends[0];
        test_end_ = ends[1];
    }
}

held_creates::~held_creates() {
    // Once the listener goes, every open it held or would hold fails (ENOSYS): a program
    // still running then cannot create files, but nothing waits for ever.
    for (const int fd : {child_end_, test_end_, listener_}) {
        if (fd >= 0) ::close(fd);
    }
}

bool held_creates::install_in_child() const {
    // openat (the only open the C library makes) with O_CREAT among its flags goes to the
    // listener; every other call goes on.
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, low_word_of_arg(2)),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_CREAT, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    if (child_end_ < 0 || ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    const long listener =
        ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program);
    if (listener < 0) return false;
    const int fd = static_cast<int>(listener);
    descriptor_message message;
    cmsghdr* const rights = CMSG_FIRSTHDR(&message.header);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(sizeof fd);
    std::memcpy(CMSG_DATA(rights), &fd, sizeof fd);
    const bool sent = ::sendmsg(child_end_, &message.header, MSG_NOSIGNAL) == 1;
    ::close(fd);
    return sent;
}

bool held_creates::take_over_from_child(std::chrono::milliseconds bound) {
    if (child_end_ >= 0) ::close(child_end_);  // the child holds its own copy, until exec
    child_end_ = -1;
    if (test_end_ < 0) return false;
    pollfd ready{test_end_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(bound.count())) != 1) return false;
    descriptor_message message;
    if (::recvmsg(test_end_, &message.header, MSG_CMSG_CLOEXEC) != 1) return false;
    const cmsghdr* const rights = CMSG_FIRSTHDR(&message.header);
    if (rights == nullptr || rights->cmsg_type != SCM_RIGHTS) return false;
    std::memcpy(&listener_, CMSG_DATA(rights), sizeof listener_);
    return true;
}

bool held_creates::wait_for_create(std::chrono::milliseconds bound) {
    if (listener_ < 0 || holding_) return false;
    pollfd ready{listener_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(bound.count())) != 1 || (ready.revents & POLLIN) == 0)
        return false;
    seccomp_notif told{};
    if (::ioctl(listener_, SECCOMP_IOCTL_NOTIF_RECV, &told) != 0) return false;
    held_id_ = told.id;
    holding_ = true;
    return true;
}

void held_creates::let_it_run() {
    if (!holding_) return;
    seccomp_notif_resp answer{};
    answer.id = held_id_;
    answer.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    ::ioctl(listener_, SECCOMP_IOCTL_NOTIF_SEND, &answer);
    holding_ = false;
}

void held_creates::refuse(int error) {
    if (!holding_) return;
    seccomp_notif_resp answer{};
    answer.id = held_id_;
    answer.error = -error;
    ::ioctl(listener_, SECCOMP_IOCTL_NOTIF_SEND, &answer);
    holding_ = false;
}
