// Starting a program on POSIX systems, for the end-to-end tests: a background program that
// is waited for at once.
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "posix_process.h"
#include "run_program.h"

program_result run_program(const std::vector<std::string>& command, const std::filesystem::path& folder) {
    background_program started(command, folder);
    program_end end = started.wait();
    return {end.exit_status, std::move(end.output), end.timed_out};
}

// EMULATOR_PREFIX is a list of string literals, each followed by a comma, or nothing: the
// machine may not start a foreign program by itself, so the emulator is named in the command.
// Before it come the words of SUPPORT_PACK_TEST_RUNNER, when it is set.
const std::vector<std::string>& emulator_prefix() {
    static const std::vector<std::string> prefix = [] {
        std::vector<std::string> words;
        if (const char* runner = std::getenv("SUPPORT_PACK_TEST_RUNNER")) {
            std::istringstream split(runner);
            for (std::string word; split >> word;) words.push_back(word);
        }
        const std::vector<std::string> emulator = {EMULATOR_PREFIX};
        words.insert(words.end(), emulator.begin(), emulator.end());
        return words;
    }();
    return prefix;
}
