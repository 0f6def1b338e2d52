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

// Runs `command`: the path of a program, then its arguments.
program_result run_program(const std::vector<std::string>& command, const std::filesystem::path& folder);

// What comes before the path of a program of this build in the command that starts it: on a
// cross build whose tests start its programs themselves, the emulator that runs them (set by
// the build); nothing on a native build, or where the tests run inside the emulator too. On
// POSIX systems the words of the environment variable SUPPORT_PACK_TEST_RUNNER, split at
// spaces, come first when it is set: a checker that runs each program, as CI runs the
// end-to-end table under valgrind. Tests that watch a program themselves skip then.
const std::vector<std::string>& emulator_prefix();

// The command that starts `program`, a program of this build (the installer or a copy of it),
// with `arguments`.
inline std::vector<std::string> built_program_command(const std::filesystem::path& program,
                                                      const std::vector<std::string>& arguments = {}) {
    std::vector<std::string> command = emulator_prefix();
    command.push_back(program.string());
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}
