// Background programs and mounts on POSIX systems, for the end-to-end tests.
#include "posix_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <thread>

#include "seccomp_listener.h"

namespace {

// How long a killed program may take to be reaped: only a stopped system takes that long.
constexpr int patience_ms = 20000;

}  // namespace

start_gate::start_gate() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) == 0) {
        read_end_ = ends[0];
        write_end_ = ends[1];
    }
}

start_gate::~start_gate() {
    open();
    if (read_end_ >= 0) ::close(read_end_);
}

void start_gate::open() {
    if (write_end_ >= 0) ::close(write_end_);
    write_end_ = -1;
}

background_program::background_program(const std::vector<std::string>& command,
                                       const std::filesystem::path& folder, const start_gate* gate,
                                       const inherited_signals& signals, const seccomp_listener* held,
                                       const start_limits& limits) {
    char output_name[] = "/tmp/program_output_XXXXXX";
    const int output = ::mkstemp(output_name);
    if (output < 0) return;
    output_name_ = output_name;
    std::vector<std::string> words = command;
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ == 0) {
        // Only calls that are safe between fork and exec from here on.
        if (gate != nullptr) {
            if (gate->holding_end() >= 0) ::close(gate->holding_end());
            char byte;
            while (::read(gate->waiting_end(), &byte, 1) < 0 && errno == EINTR) {
            }
        }
        prepare_child(folder, output);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        for (const int s : signals.ignored) ::sigaction(s, &ignore, nullptr);
        sigset_t blocked;
        ::sigemptyset(&blocked);
        for (const int s : signals.blocked) ::sigaddset(&blocked, s);
        ::sigprocmask(SIG_BLOCK, &blocked, nullptr);
        if (limits.file_size != 0) {
            const rlimit file_size{limits.file_size, limits.file_size};
            if (::setrlimit(RLIMIT_FSIZE, &file_size) != 0) ::_exit(126);
        }
        if (held != nullptr && !held->install_in_child()) ::_exit(126);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(output);
}

background_program::background_program(const std::function<int()>& call, const std::filesystem::path& folder,
                                       const seccomp_listener* held) {
    char output_name[] = "/tmp/program_output_XXXXXX";
    const int output = ::mkstemp(output_name);
    if (output < 0) return;
    output_name_ = output_name;
    pid_ = ::fork();
    if (pid_ == 0) {
        prepare_child(folder, output);
        if (held != nullptr && !held->install_in_child()) ::_exit(126);
        ::_exit(call());
    }
    ::close(output);
}

background_program::~background_program() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        wait(std::chrono::milliseconds(patience_ms));
    }
    if (!output_name_.empty()) ::unlink(output_name_.c_str());
}

void background_program::send(int signal) {
    if (pid_ > 0) ::kill(pid_, signal);
}

program_end background_program::wait(std::chrono::milliseconds bound) {
    program_end end;
    int status = 0;
    if (pid_ > 0) {
        const auto give_up = std::chrono::steady_clock::now() + bound;
        pid_t got = 0;
        while ((got = ::waitpid(pid_, &status, WNOHANG)) == 0 || (got < 0 && errno == EINTR)) {
            if (got == 0 && std::chrono::steady_clock::now() >= give_up) {
                ::kill(pid_, SIGKILL);
                end.timed_out = true;
                // A killed child ends at once; only a stopped system could keep it.
                while ((got = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
                }
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (got == pid_ && WIFEXITED(status)) end.exit_status = WEXITSTATUS(status);
        if (got == pid_ && WIFSIGNALED(status) && !end.timed_out) end.signal = WTERMSIG(status);
        pid_ = -1;
    }
    std::ifstream printed(output_name_, std::ios::binary);
    end.output.assign(std::istreambuf_iterator<char>(printed), {});
    return end;
}

void prepare_child(const std::filesystem::path& folder, int output) {
    struct sigaction default_handling {};
    default_handling.sa_handler = SIG_DFL;
    for (const int s : {SIGINT, SIGHUP, SIGPIPE, SIGTERM, SIGALRM})
        ::sigaction(s, &default_handling, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const int input = ::open("/dev/null", O_RDONLY);
    if (input < 0 || ::chdir(folder.c_str()) != 0) ::_exit(127);
    ::dup2(input, 0);
    ::dup2(output, 1);
    ::dup2(output, 2);
}

bool running_as_root() { return ::geteuid() == 0; }

std::filesystem::path find_setpriv() {
    for (const char* candidate : {"/usr/bin/setpriv", "/bin/setpriv"}) {
        if (std::filesystem::exists(candidate)) return candidate;
    }
    return {};
}

std::vector<std::string> as_nobody(const std::filesystem::path& setpriv,
                                   const std::vector<std::string>& command) {
    const std::string id = std::to_string(nobody_id);
    std::vector<std::string> words = {setpriv.string(), "--reuid=" + id, "--regid=" + id, "--clear-groups"};
    words.insert(words.end(), command.begin(), command.end());
    return words;
}

std::filesystem::path copy_runnable_by_anyone(const std::filesystem::path& program,
                                              const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    const fs::path copy = folder / program.filename();
    fs::copy_file(program, copy);
    fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    return copy;
}

tmpfs_mount::tmpfs_mount(const std::filesystem::path& folder, std::size_t bytes) : folder_(folder) {
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

tmpfs_mount::~tmpfs_mount() {
    // Detached, so that a file still held open by a killed program cannot keep it mounted.
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
}
