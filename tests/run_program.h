// Runs a program in a chosen folder, waits a bounded time for it, and collects what it
// printed, for end-to-end tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct program_result {
    int exit_status = -1;    // -1 when the program did not exit normally
    std::string output;      // standard output and standard error, together
    bool timed_out = false;  // it ran past the bound of the wait and was killed
};

// How long a test waits for the program: far beyond what a working run needs, only there so
// that a program that hangs fails its test instead of holding up the whole run.
inline constexpr int program_patience_seconds = 120;

program_result run_program(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                           const std::filesystem::path& folder);
