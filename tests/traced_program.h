// Interrupting a program at a chosen point of its run, on Linux: the program runs one system
// call at a time under ptrace, so the interrupt lands right after the call that made the
// chosen condition true, whatever the speed of the machine.
#pragma once

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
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
