// Holding back the opens by which a program creates files (or those by which it opens one for
// appending), on Linux: a seccomp filter that the program gets before exec stops each such
// open until the test answers it. Meanwhile the test
// can do what another process racing with the program would do (make the file, say), and then
// let the open go on or fail it with an error of its choice, as a file system might.
#pragma once

#include <linux/seccomp.h>

#include <chrono>

#include "seccomp_listener.h"

class held_creates : public seccomp_listener {
   public:
    explicit held_creates(watched opens = watched::creating_opens);

    // Waits, at most `bound`, for the program's next open that may create a file (O_CREAT; or
    // with O_APPEND, as asked), which then stands still until answered. False when none came.
    bool wait_for_create(std::chrono::milliseconds bound);
    // The open that stands still goes on as the program made it.
    void let_it_run();
    // The open that stands still fails with `error`, untried.
    void refuse(int error);

   private:
    seccomp_notif held_{};
    bool holding_ = false;
};
