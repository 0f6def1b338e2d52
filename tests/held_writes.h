// Holding back a program's writes, on Linux: a seccomp filter that the program gets before exec
// stops each write until the test answers it. The test lets the writes before a chosen one go
// on and holds that one, so that it can send the program a signal at that very point, as a
// user may at any moment.
//
// A signal to the program cancels the write that stands still. Once the program's handler
// returns, the write is made anew (SA_RESTART), or the program makes it again itself after
// EINTR; it then stands still in its place.
#pragma once

#include <linux/seccomp.h>

#include <chrono>

#include "seccomp_listener.h"

class held_writes : public seccomp_listener {
   public:
    held_writes();

    // Lets the writes of the program, process `pid`, go on up to its `n`th (counting from 1),
    // which then stands still until answered. False when it made fewer within `bound`.
    bool hold_write(int pid, int n, std::chrono::milliseconds bound);
    // After a signal has cancelled the write that stands still: waits, at most `bound`, for the
    // same write (descriptor, bytes and count) to be made again, which then stands still in its
    // place. False when the program ended first, or made another write (which stands still).
    bool wait_for_it_again(int pid, std::chrono::milliseconds bound);
    // The write that stands still goes on, and so does every later one, until the program has
    // ended, at most `bound`. Gives how many later writes it made, not counting the held write
    // made again after a signal cancelled it meanwhile, or -1 when it ran past the bound.
    int let_all_run_until_ended(int pid, std::chrono::milliseconds bound);

   private:
    // Whether `told` is the held write made again.
    [[nodiscard]] bool is_held_write(const seccomp_notif& told) const;

    seccomp_notif held_{};
    bool holding_ = false;
};
