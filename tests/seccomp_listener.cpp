// Calls of a program stopped by seccomp and handed to a listener in user space.
#include "seccomp_listener.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <string>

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

// A filter that sends every system call `nr` to the listener and lets every other one go on.
constexpr std::array<sock_filter, 4> every_call_of(std::uint32_t nr) {
    return {{
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nr, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    }};
}

}  // namespace

seccomp_listener::seccomp_listener(watched calls) : calls_(calls) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0) {
        child_end_ = ends[0];
        test_end_ = ends[1];
    }
}

seccomp_listener::~seccomp_listener() {
    // Once the listener goes, every call it held or would hold fails (ENOSYS): a program
    // still running then cannot make such calls, but nothing waits for ever.
    for (const int fd : {child_end_, test_end_, listener_}) {
        if (fd >= 0) ::close(fd);
    }
}

bool seccomp_listener::install_in_child() const {
    // openat (the only open the platform layer makes) with O_CREAT, or O_APPEND, among its flags
    // goes to the listener; every other call goes on.
    const std::uint32_t flag = calls_ == watched::creating_opens ? O_CREAT : O_APPEND;
    sock_filter opens_with_flag[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, low_word_of_arg(2)),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, flag, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    // Every read, or every write, goes to the listener; every other call goes on.
    std::array<sock_filter, 4> every_call = every_call_of(calls_ == watched::reads ? SYS_read : SYS_write);
    sock_fprog program =
        calls_ == watched::creating_opens || calls_ == watched::appending_opens
            ? sock_fprog{static_cast<unsigned short>(sizeof opens_with_flag / sizeof opens_with_flag[0]),
                         opens_with_flag}
            : sock_fprog{static_cast<unsigned short>(every_call.size()), every_call.data()};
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

bool seccomp_listener::take_over_from_child(std::chrono::milliseconds bound) {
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

bool seccomp_listener::has_ended(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const std::size_t after_name = line.rfind(')');
    return after_name == std::string::npos || line.compare(after_name, 3, ") Z") == 0;
}

bool seccomp_listener::next_call(int pid, std::chrono::steady_clock::time_point give_up,
                                 seccomp_notif& told) const {
    if (listener_ < 0) return false;
    while (std::chrono::steady_clock::now() < give_up) {
        pollfd ready{listener_, POLLIN, 0};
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
        if (::ioctl(listener_, SECCOMP_IOCTL_NOTIF_RECV, &told) == 0) return true;
        // The call was cancelled before it was taken (its process ended, or a signal came).
    }
    return false;
}

bool seccomp_listener::answer(const seccomp_notif& told, int error) const {
    seccomp_notif_resp answer{};
    answer.id = told.id;
    if (error != 0) {
        answer.error = -error;
    } else {
        answer.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    }
    return ::ioctl(listener_, SECCOMP_IOCTL_NOTIF_SEND, &answer) == 0 || errno != ENOENT;
}
