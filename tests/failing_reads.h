// A disk that fails part-way through a file, on Linux: every read the program makes stands
// still until the test answers it (seccomp_listener), and a read of the chosen file that
// starts at or past a chosen offset fails with EIO, untried, as a bad sector would fail it.
// Every other read goes on as the program made it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "seccomp_listener.h"

class failing_reads : public seccomp_listener {
   public:
    // Reads of the file whose path ends with `/name`, from `offset` on, fail.
    failing_reads(std::string name, std::uint64_t offset);

    // Answers the reads of the program, process `pid`, until it has ended, at most `bound`.
    // Gives how many reads were failed, or -1 when the program was still running at the bound.
    int answer_until_ended(int pid, std::chrono::milliseconds bound);

   private:
    // Whether the read of descriptor `fd` of process `pid` is one to fail.
    [[nodiscard]] bool fails(int pid, std::uint64_t fd) const;

    std::string name_;
    std::uint64_t offset_;
};
