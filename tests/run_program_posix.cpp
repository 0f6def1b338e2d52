// Starting a program on POSIX systems, for the end-to-end tests: a background program that
// is waited for at once.
#include "posix_process.h"
#include "run_program.h"

program_result run_program(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                           const std::filesystem::path& folder) {
    background_program started(program, arguments, folder);
    program_end end = started.wait();
    return {end.exit_status, std::move(end.output), end.timed_out};
}
