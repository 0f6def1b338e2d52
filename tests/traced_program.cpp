// Interrupting a traced program between two system calls.
#include "traced_program.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// waitpid, made again when a signal of the test interrupts it.
pid_t wait_for(pid_t pid, int& status) {
    pid_t got;
    while ((got = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    return got;
}

void record_end(int status, program_end& end) {
    if (WIFEXITED(status)) end.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
}

}  // namespace

program_end interrupt_when(const std::filesystem::path& program, const std::filesystem::path& folder,
                           const std::function<bool()>& ready, const std::vector<int>& signals,
                           std::chrono::seconds bound) {
    program_end end;
    char output_name[] = "/tmp/program_output_XXXXXX";
    const int output = ::mkstemp(output_name);
    if (output < 0) return end;
    std::string name = program.string();
    char* argv[] = {name.data(), nullptr};

    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only calls that are safe between fork and exec from here on. The alarm outlives
        // exec: it ends a program that a broken test or program would leave running.
        prepare_child(folder, output);
        ::alarm(static_cast<unsigned>(bound.count()));
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(127);
        ::execv(argv[0], argv);
        ::_exit(127);
    }
    ::close(output);

    int status = 0;
    bool ended = false;
    if (pid > 0 && wait_for(pid, status) == pid && WIFSTOPPED(status)) {  // stopped at exec
        // Should the test die, the program dies with it.
        ::ptrace(PTRACE_SETOPTIONS, pid, nullptr,
                 reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
        bool inside_call = false;
        long pass_on = 0;  // a signal the program got while traced, handed on to it
        for (;;) {
            ::ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(pass_on));
            pass_on = 0;
            if (wait_for(pid, status) != pid || !WIFSTOPPED(status)) {
                ended = true;
                break;
            }
            if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
                pass_on = WSTOPSIG(status);
                continue;
            }
            inside_call = !inside_call;
            if (!inside_call && ready()) {
                // Queued while the program stands still, delivered once it is let go.
                for (const int signal : signals) ::kill(pid, signal);
                ::ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
                break;
            }
        }
    }
    if (pid > 0 && !ended) {
        while (wait_for(pid, status) == pid && !WIFEXITED(status) && !WIFSIGNALED(status)) {
        }
    }
    if (pid > 0) record_end(status, end);
    std::ifstream printed(output_name, std::ios::binary);
    end.output.assign(std::istreambuf_iterator<char>(printed), {});
    ::unlink(output_name);
    return end;
}
