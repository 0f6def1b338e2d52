// Starting a program on POSIX systems, for the end-to-end tests: a background program that
// is waited for at once.
#include "posix_process.h"
#include "run_program.h"

program_result run_program(const std::vector<std::string>& command, const std::filesystem::path& folder) {
    background_program started(command, folder);
    program_end end = started.wait();
    return {end.exit_status, std::move(end.output), end.timed_out};
}

// EMULATOR_PREFIX is a list of string literals, each followed by a comma, or nothing: the
// machine may not start a foreign program by itself, so the emulator is named in the command.
const std::vector<std::string>& emulator_prefix() {
    static const std::vector<std::string> prefix = {EMULATOR_PREFIX};
    return prefix;
}
