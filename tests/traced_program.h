// Running a program one system call at a time under ptrace, on Linux: to interrupt it at a
// chosen point of its run, right after the call that made the chosen condition true whatever
// the speed of the machine; and to see every file it opens, and what that file was when the
// open was asked for.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "posix_process.h"

// Starts `program` in `folder` (standard input from /dev/null, default signal handling) and
// sends it `signals`, in that order, right after the first system call after which `ready()`
// holds, then lets it go: all of them wait for it while it stands still, as they would for a
// stopped program. Gives how it ended. A program still running after `bound` is ended by
// SIGALRM.
program_end interrupt_when(const std::filesystem::path& program, const std::filesystem::path& folder,
                           const std::function<bool()>& ready, const std::vector<int>& signals = {SIGINT},
                           std::chrono::seconds bound = std::chrono::seconds(20));

// One open a program asked for, as seen on its way into the system.
struct traced_open {
    enum class kind_of_file { nothing, regular, folder, link, device, pipe, socket };
    int pid = 0;  // the process that asked
    std::string path;
    // The file the path names: the path itself, or where it is one of the program's descriptor
    // names (/proc/self/fd/N, by which a file held open is opened again), the path the system
    // gives for that descriptor.
    std::string file;
    int flags = 0;
    // What the path named at that moment, through its links unless the open refuses them
    // (O_NOFOLLOW): what the open, let go, would open.
    kind_of_file kind = kind_of_file::nothing;
};

// What the program finds at /proc: the system's view of its processes, or nothing, as in a bare
// chroot. Hiding it takes a mount namespace of the program's own, and so root.
enum class proc_view { mounted, hidden };

// Runs `program` in `folder` as interrupt_when does, without interrupting it, and gives every
// open it asked for (openat, and open where the system has it), in order; `end` tells how it
// ended. `at_open`, when given, is called with each open while the program stands still on its
// way into that open, so that a test can change the file system just before the open happens.
// With /proc hidden, a program that cannot be given its own view ends with status 126, unstarted.
std::vector<traced_open> opens_of(const std::filesystem::path& program, const std::filesystem::path& folder,
                                  program_end& end, std::chrono::seconds bound = std::chrono::seconds(20),
                                  const std::function<void(const traced_open&)>& at_open = {},
                                  proc_view proc = proc_view::mounted);

// One system call a program made: its number, its first argument (the descriptor, for the
// calls on an open file) and what it gave back.
struct traced_call {
    long number = 0;
    std::uint64_t first_argument = 0;
    std::int64_t result = 0;
};

// Runs `program` in `folder` as opens_of does and gives every system call it made, in order.
std::vector<traced_call> calls_of(const std::filesystem::path& program, const std::filesystem::path& folder,
                                  program_end& end, std::chrono::seconds bound = std::chrono::seconds(20));
