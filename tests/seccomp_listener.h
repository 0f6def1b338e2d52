// A program's system calls answered by the test, on Linux: a seccomp filter that the program
// gets before exec stops each call of one kind until the test answers it, through a listener
// that the program hands over to the test. What the test does with the calls is up to the
// classes built on this one.
#pragma once

#include <linux/seccomp.h>

#include <chrono>

class seccomp_listener {
   public:
    // The calls that stand still until answered.
    enum class watched {
        creating_opens,   // openat with O_CREAT among its flags
        appending_opens,  // openat with O_APPEND among its flags
        reads,            // read
        writes,           // write
    };

    explicit seccomp_listener(watched calls);
    ~seccomp_listener();
    seccomp_listener(const seccomp_listener&) = delete;
    seccomp_listener& operator=(const seccomp_listener&) = delete;

    // In the child, between fork and exec: installs the filter and hands the test what it
    // needs to answer. Makes only calls that are safe there. False when the system refuses.
    bool install_in_child() const;
    // In the test, once the child is started: takes over from it. False when the child could
    // not install the filter (the system refuses it, or an emulator does not pass it on).
    bool take_over_from_child(std::chrono::milliseconds bound);

   protected:
    // Where the calls that stand still are told, and answered; -1 before take_over_from_child.
    [[nodiscard]] int listener() const { return listener_; }
    // The next call of the program, process `pid`, that stands still, waited for until
    // `give_up`; false when none came because the program ended, or by then.
    bool next_call(int pid, std::chrono::steady_clock::time_point give_up, seccomp_notif& told) const;
    // Answers the call that stands still: it goes on as the program made it, or with `error`
    // fails untried. False when it stands still no more (a signal cancelled it, or its process
    // ended).
    bool answer(const seccomp_notif& told, int error = 0) const;
    // Whether process `pid` has ended: it is gone, or a zombie that waits to be reaped. Until
    // it is reaped, the listener does not tell that no process is left under the filter.
    static bool has_ended(int pid);

   private:
    watched calls_;
    int child_end_ = -1;  // the child's end of a socket pair, that hands the test the listener
    int test_end_ = -1;
    int listener_ = -1;
};
