// Tracing a program between two system calls: interrupting it, and the opens it asks for.
#include "traced_program.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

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

// Starts `program` in `folder` under ptrace and stops it at the entry and the exit of every
// system call, where `at_stop(pid, entering)` is asked whether to let it go untraced from
// there on. Gives how it ended; `bound` ends with SIGALRM a program still running then.
program_end run_traced(const std::filesystem::path& program, const std::filesystem::path& folder,
                       std::chrono::seconds bound, const std::function<bool(pid_t, bool)>& at_stop,
                       proc_view proc = proc_view::mounted) {
    program_end end;
    char output_name[] = "/tmp/program_output_XXXXXX";
    const int output = ::mkstemp(output_name);
    if (output < 0) return end;
    std::string name = program.string();
    char* argv[] = {name.data(), nullptr};
    // The leak check of a build with AddressSanitizer stops the program's threads through ptrace
    // at its exit, which it cannot do while the program is traced: it is turned off for the
    // traced program only. Every other end-to-end test still checks the program for leaks.
    std::vector<std::string> environment;
    std::string leak_options = "LSAN_OPTIONS=";
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string_view text = *variable;
        if (text.starts_with(leak_options)) {
            leak_options.append(text.substr(leak_options.size())).append(":");
        } else {
            environment.emplace_back(text);
        }
    }
    environment.push_back(leak_options + "detect_leaks=0");
    std::vector<char*> envp;
    for (auto& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only calls that are safe between fork and exec from here on. The alarm outlives
        // exec: it ends a program that a broken test or program would leave running.
        prepare_child(folder, output);
        ::alarm(static_cast<unsigned>(bound.count()));
        // /proc is taken away in a mount namespace of the program's own, which no other
        // process sees.
        if (proc == proc_view::hidden && (::unshare(CLONE_NEWNS) != 0 ||
                                          ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                                          ::umount2("/proc", MNT_DETACH) != 0))
            ::_exit(126);
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(127);
        ::execve(argv[0], argv, envp.data());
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
            if (at_stop(pid, inside_call)) {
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

// The zero-terminated string at `address` in the memory of process `pid`.
std::string string_in(pid_t pid, std::uint64_t address) {
    const int memory = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    std::string text;
    if (memory < 0) return text;
    char chunk[256];
    for (;;) {
        const ssize_t got = ::pread(memory, chunk, sizeof chunk, static_cast<off_t>(address + text.size()));
        if (got <= 0) break;
        const auto size = static_cast<std::size_t>(got);
        const void* const zero = std::memchr(chunk, '\0', size);
        text.append(chunk, zero != nullptr ? static_cast<const char*>(zero) - chunk : size);
        if (zero != nullptr || text.size() > 4096) break;
    }
    ::close(memory);
    return text;
}

// What an open of `path` in folder `folder` (AT_FDCWD, or one of the descriptors) of process
// `pid` would open now: the file at the end of its links, or the link itself under O_NOFOLLOW.
traced_open::kind_of_file kind_at(pid_t pid, int folder, const std::string& path, bool follow) {
    std::string where = path;
    // The program's own /proc/self, not the test's.
    const std::string self = "/proc/self/";
    if (path.starts_with(self)) where = "/proc/" + std::to_string(pid) + "/" + path.substr(self.size());
    if (path.empty() || path[0] != '/') {
        const std::string base = "/proc/" + std::to_string(pid) +
                                 (folder == AT_FDCWD ? std::string("/cwd") : "/fd/" + std::to_string(folder));
        where = base + "/" + path;
    }
    struct stat info {};
    if ((follow ? ::stat(where.c_str(), &info) : ::lstat(where.c_str(), &info)) != 0)
        return traced_open::kind_of_file::nothing;
    if (S_ISREG(info.st_mode)) return traced_open::kind_of_file::regular;
    if (S_ISDIR(info.st_mode)) return traced_open::kind_of_file::folder;
    if (S_ISLNK(info.st_mode)) return traced_open::kind_of_file::link;
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return traced_open::kind_of_file::device;
    if (S_ISFIFO(info.st_mode)) return traced_open::kind_of_file::pipe;
    return traced_open::kind_of_file::socket;
}

}  // namespace

program_end interrupt_when(const std::filesystem::path& program, const std::filesystem::path& folder,
                           const std::function<bool()>& ready, const std::vector<int>& signals,
                           std::chrono::seconds bound) {
    return run_traced(program, folder, bound, [&](pid_t pid, bool entering) {
        if (entering || !ready()) return false;
        // Queued while the program stands still, delivered once it is let go.
        for (const int signal : signals) ::kill(pid, signal);
        return true;
    });
}

std::vector<traced_open> opens_of(const std::filesystem::path& program, const std::filesystem::path& folder,
                                  program_end& end, std::chrono::seconds bound,
                                  const std::function<void(const traced_open&)>& at_open, proc_view proc) {
    std::vector<traced_open> opens;
    end = run_traced(
        program, folder, bound,
        [&](pid_t pid, bool entering) {
            if (!entering) return false;
            __ptrace_syscall_info call{};
            if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof call), &call) <= 0 ||
                call.op != PTRACE_SYSCALL_INFO_ENTRY)
                return false;
            int folder_fd = AT_FDCWD;
            std::uint64_t path_at = 0;
            std::uint64_t flags = 0;
            if (call.entry.nr == SYS_openat) {
                folder_fd = static_cast<int>(call.entry.args[0]);
                path_at = call.entry.args[1];
                flags = call.entry.args[2];
#ifdef SYS_open
            } else if (call.entry.nr == SYS_open) {
                path_at = call.entry.args[0];
                flags = call.entry.args[1];
#endif
            } else {
                return false;
            }
            traced_open open;
            open.pid = pid;
            open.path = string_in(pid, path_at);
            open.flags = static_cast<int>(flags);
            open.kind = kind_at(pid, folder_fd, open.path, (flags & O_NOFOLLOW) == 0);
            open.file = open.path;
            const std::string descriptor_names = "/proc/self/fd/";
            if (open.path.starts_with(descriptor_names)) {
                char target[4096];
                const std::string link =
                    "/proc/" + std::to_string(pid) + "/fd/" + open.path.substr(descriptor_names.size());
                const ssize_t size = ::readlink(link.c_str(), target, sizeof target);
                if (size > 0) open.file.assign(target, static_cast<std::size_t>(size));
            }
            opens.push_back(open);
            if (at_open) at_open(open);
            return false;
        },
        proc);
    return opens;
}

std::vector<traced_call> calls_of(const std::filesystem::path& program, const std::filesystem::path& folder,
                                  program_end& end, std::chrono::seconds bound) {
    std::vector<traced_call> calls;
    end = run_traced(program, folder, bound, [&](pid_t pid, bool entering) {
        __ptrace_syscall_info call{};
        if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof call), &call) <= 0)
            return false;
        if (entering && call.op == PTRACE_SYSCALL_INFO_ENTRY) {
            calls.push_back({static_cast<long>(call.entry.nr), call.entry.args[0], 0});
        } else if (!entering && call.op == PTRACE_SYSCALL_INFO_EXIT && !calls.empty()) {
            calls.back().result = call.exit.rval;
        }
        return false;
    });
    return calls;
}
