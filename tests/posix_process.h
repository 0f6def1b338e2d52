// What the POSIX-only end-to-end tests need beyond starting a program and waiting for it:
// programs in the background (interrupted, or let go together), mounts, and who the tests
// run as.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "run_program.h"

// How a program ended.
struct program_end {
    int exit_status = -1;    // -1 when it did not exit normally
    int signal = 0;          // the signal that ended it, or 0
    bool timed_out = false;  // it ran past the bound of the wait and was killed
    std::string output;      // standard output and standard error, together
};

// Holds programs back after they are started until `open` is called, so that several
// start at the same moment.
class start_gate {
   public:
    start_gate();
    ~start_gate();
    start_gate(const start_gate&) = delete;
    start_gate& operator=(const start_gate&) = delete;
    void open();
    [[nodiscard]] int waiting_end() const { return read_end_; }
    [[nodiscard]] int holding_end() const { return write_end_; }

   private:
    int read_end_ = -1;
    int write_end_ = -1;
};

// How a program finds the signals when it starts, as its caller chose them: by default each is
// handled by default and none is blocked.
struct inherited_signals {
    std::vector<int> ignored;  // as nohup does with SIGHUP, or a shell for a background job
    std::vector<int> blocked;
};

// Limits of the system's resources that a program starts with, where not those of the test.
struct start_limits {
    std::uint64_t file_size = 0;  // the largest file it may make or grow (RLIMIT_FSIZE); 0: the test's
};

class seccomp_listener;

// A program started in a folder, with standard input from /dev/null, the signals as
// `signals` says and the limits as `limits` says, and with some of its calls answered by the
// test when `held` is given (its creating opens by held_creates, its reads by failing_reads;
// the program then ends with status 126, unstarted, where the system refuses to hold them or
// the limits). `command` is
// the path of the program, then its arguments. A program still running when this is destroyed
// is killed.
class background_program {
   public:
    background_program(const std::vector<std::string>& command, const std::filesystem::path& folder,
                       const start_gate* gate = nullptr, const inherited_signals& signals = {},
                       const seccomp_listener* held = nullptr, const start_limits& limits = {});
    // A call of the test made in a child of its own instead of a program, for what must not
    // touch the test's process (a limit, a signal's handling, a filter); the child starts as a
    // program would and ends with the status `call` gives.
    background_program(const std::function<int()>& call, const std::filesystem::path& folder,
                       const seccomp_listener* held = nullptr);
    ~background_program();
    background_program(const background_program&) = delete;
    background_program& operator=(const background_program&) = delete;

    [[nodiscard]] bool started() const { return pid_ > 0; }
    [[nodiscard]] int pid() const { return pid_; }
    void send(int signal);
    // Waits for the program to end, at most `bound`; a program still running then is killed
    // and reported as timed out.
    program_end wait(std::chrono::milliseconds bound = std::chrono::seconds(program_patience_seconds));

   private:
    int pid_ = -1;
    std::string output_name_;
};

// In a child between fork and exec: the default handling of the signals the tests send and
// none blocked, standard input from /dev/null, standard output and error to `output`, and
// `folder` as the current folder. Ends the child with status 127 when that fails. Makes only
// calls that are safe there.
void prepare_child(const std::filesystem::path& folder, int output);

bool running_as_root();

// Running as an unprivileged user, for the cases where root would write a file whatever its
// permission bits. The user is nobody, whose user and group numbers are these.
inline constexpr unsigned nobody_id = 65534;
// setpriv, which starts a program as another user; an empty path when the system has none.
std::filesystem::path find_setpriv();
// The command that starts `command` through `setpriv` as nobody, with no supplementary groups.
std::vector<std::string> as_nobody(const std::filesystem::path& setpriv,
                                   const std::vector<std::string>& command);
// Copies `program` into `folder` so that any user may run it, wherever the original lies;
// gives the copy's path.
std::filesystem::path copy_runnable_by_anyone(const std::filesystem::path& program,
                                              const std::filesystem::path& folder);

// A fresh tmpfs of a given size mounted on a folder for as long as this lives, so that it is
// unmounted on every path out of a test, a failed assertion included.
class tmpfs_mount {
   public:
    tmpfs_mount(const std::filesystem::path& folder, std::size_t bytes);
    ~tmpfs_mount();
    tmpfs_mount(const tmpfs_mount&) = delete;
    tmpfs_mount& operator=(const tmpfs_mount&) = delete;

    // False when the system refused the mount.
    [[nodiscard]] bool mounted() const { return mounted_; }

   private:
    std::filesystem::path folder_;
    bool mounted_ = false;
};
