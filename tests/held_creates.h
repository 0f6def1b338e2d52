// Holding back the opens by which a program creates files, on Linux: a seccomp filter that the
// program gets before exec stops each such open until the test answers it. Meanwhile the test
// can do what another process racing with the program would do (make the file, say), and then
// let the open go on or fail it with an error of its choice, as a file system might.
#pragma once

#include <chrono>

class held_creates {
   public:
    held_creates();
    ~held_creates();
    held_creates(const held_creates&) = delete;
    held_creates& operator=(const held_creates&) = delete;

    // In the child, between fork and exec: installs the filter and hands the test what it
    // needs to answer. Makes only calls that are safe there. False when the system refuses.
    bool install_in_child() const;
    // In the test, once the child is started: takes over from it. False when the child could
    // not install the filter (the system refuses it, or an emulator does not pass it on).
    bool take_over_from_child(std::chrono::milliseconds bound);

    // Waits, at most `bound`, for the program's next open that may create a file (O_CREAT),
    // which then stands still until answered. False when none came.
    bool wait_for_create(std::chrono::milliseconds bound);
    // The open that stands still goes on as the program made it.
    void let_it_run();
    // The open that stands still fails with `error`, untried.
    void refuse(int error);

   private:
    int child_end_ = -1;  // the child's end of a socket pair, that hands the test the listener
    int test_end_ = -1;
    int listener_ = -1;  // where the held opens are told, and answered
    unsigned long long held_id_ = 0;
    bool holding_ = false;
};
