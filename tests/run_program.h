// Runs a program in a chosen folder and collects what it printed, for end-to-end tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct program_result {
    int exit_status = -1;  // -1 when the program did not exit normally
    std::string output;    // standard output and standard error, together
};

program_result run_program(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                           const std::filesystem::path& folder);
