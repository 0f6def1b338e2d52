// The built program on odd pack folders, on POSIX systems only: pack lists and figure lists
// that are links, pipes, devices, endless files of the system or the figure list itself. A
// pack folder may come from anywhere; none of these may hang the run, fill the disk or copy
// a file from outside the pack, and no device, pipe or socket may even be opened; and a pack
// on a disk of its own, whose pack list merely has the figure list's inode number, must still
// be installed. Every run is bounded and killed when it overruns; the rows that could fill a
// disk run on a small tmpfs, and only as root, as does the row that mounts disks of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "file_bytes.h"
#include "posix_process.h"
#include "run_program.h"
#include "temp_folder.h"
#include "traced_program.h"

namespace {

namespace fs = std::filesystem;

// Far beyond what a refused or a plain pack list needs, far below what filling even a small
// disk or waiting for input would take.
constexpr std::chrono::seconds run_bound(5);

// Where one row lays out its collection.
struct row_paths {
    fs::path collection;
    fs::path pack_list;
    fs::path figure_list;
    fs::path outside;   // a folder beside the collection, as a user's home would be
    fs::path terminal;  // the far end of a pseudo-terminal that nobody types into
};

// The mounts the rows make over their own paths, for as long as this lives: bind mounts, and
// fresh tmpfs mounts. All are undone when it goes, the bind mounts first, each kind the latest
// first, so that a tmpfs mounted inside another goes before it.
class row_mounts {
   public:
    row_mounts() = default;
    ~row_mounts() {
        for (auto it = binds_.rbegin(); it != binds_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
        while (!disks_.empty()) disks_.pop_back();
    }
    row_mounts(const row_mounts&) = delete;
    row_mounts& operator=(const row_mounts&) = delete;

    bool bind(const fs::path& source, const fs::path& target) {
        if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
        binds_.push_back(target);
        return true;
    }

    // False when the system refuses the mount (as it does to anyone but root).
    bool tmpfs(const fs::path& target, std::size_t bytes) {
        disks_.push_back(std::make_unique<tmpfs_mount>(target, bytes));
        return disks_.back()->mounted();
    }

    // A row whose layout this system cannot make says why here, and is then listed as not run
    // instead of being run half made.
    void cannot_make(std::string reason) { not_made_ = std::move(reason); }
    std::optional<std::string> take_not_made() { return std::exchange(not_made_, std::nullopt); }

   private:
    std::optional<std::string> not_made_;
    std::vector<fs::path> binds_;
    std::vector<std::unique_ptr<tmpfs_mount>> disks_;
};

// A pseudo-terminal whose far end is open for as long as this lives: a read there waits
// for ever.
class pseudo_terminal {
   public:
    pseudo_terminal() {
        near_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (near_ >= 0 && ::grantpt(near_) == 0 && ::unlockpt(near_) == 0) far_ = ::ptsname(near_);
    }
    ~pseudo_terminal() {
        if (near_ >= 0) ::close(near_);
    }
    pseudo_terminal(const pseudo_terminal&) = delete;
    pseudo_terminal& operator=(const pseudo_terminal&) = delete;

    [[nodiscard]] const fs::path& far_end() const { return far_; }

   private:
    int near_ = -1;
    fs::path far_;
};

void make_socket(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    EXPECT_EQ(::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(s);
}

// A file's bytes cut to what a failure message can show: a run that went wrong may have
// appended a megabyte.
std::optional<std::string> shown(std::optional<std::string> bytes) {
    constexpr std::size_t most = 200;
    if (bytes && bytes->size() > most)
        *bytes = bytes->substr(0, most) + "... (" + std::to_string(bytes->size()) + " bytes)";
    return bytes;
}

const std::string old = "old\r\n";
const std::string pack = "a\nb\r\n";
const std::string installed = old + "a\r\nb\r\n";
const std::string secret = "-----BEGIN KEY-----\nsecret\n";

class odd_pack_test : public ::testing::Test {
   protected:
    temp_folder folder_{"support_pack_odd_pack_test"};
    const fs::path root_ = folder_.path();
    // Declared after the folder and unmounted in reverse: the rows' mounts, then the disk, then
    // the folder is removed.
    std::optional<tmpfs_mount> small_disk_;
    row_mounts mounts_;
};

TEST_F(odd_pack_test, odd_pack_folders_end_at_once_and_install_nothing_from_outside) {
    struct odd_case {
        const char* name;
        void (*make)(const row_paths&, row_mounts&);
        std::optional<std::string> figures;  // the figure list afterwards; nullopt: no regular file
        bool could_fill_disk;                // runs only on the small tmpfs
    };
    const std::vector<odd_case> cases = {
        {"plain pack list", [](const row_paths& p, row_mounts&) { write_file(p.pack_list, pack); }, installed,
         false},
        {"figure list a symbolic link to a plain file",
         [](const row_paths& p, row_mounts&) {
             write_file(p.pack_list, pack);
             fs::rename(p.figure_list, p.collection / "real_figure_list.txt");
             fs::create_symlink("real_figure_list.txt", p.figure_list);
         },
         installed, false},
        {"pack list a symbolic link to /dev/zero",
         [](const row_paths& p, row_mounts&) { fs::create_symlink("/dev/zero", p.pack_list); }, old, true},
        {"pack list a symbolic link to the figure list",
         [](const row_paths& p, row_mounts&) { fs::create_symlink("../figure_list.txt", p.pack_list); }, old,
         true},
        {"pack list a hard link to the figure list",
         [](const row_paths& p, row_mounts&) { fs::create_hard_link(p.figure_list, p.pack_list); }, old,
         true},
        // An inode number is unique on its own device only: a pack list on another disk that
        // has the figure list's inode number is another file, and is installed.
        {"pack list on another disk with the figure list's inode number",
         [](const row_paths& p, row_mounts& mounts) {
             // The collection and the pack folder are fresh tmpfs mounts, one inside the other,
             // and each list is the first file made on its own.
             if (!mounts.tmpfs(p.collection, 64 * 1024))
                 return mounts.cannot_make("mounting a tmpfs is refused (it needs root)");
             write_file(p.figure_list, old);
             fs::create_directory(p.pack_list.parent_path());
             if (!mounts.tmpfs(p.pack_list.parent_path(), 64 * 1024))
                 return mounts.cannot_make("mounting a tmpfs is refused (it needs root)");
             write_file(p.pack_list, pack);
             struct stat figures {};
             struct stat list {};
             ASSERT_EQ(::stat(p.figure_list.c_str(), &figures), 0);
             ASSERT_EQ(::stat(p.pack_list.c_str(), &list), 0);
             ASSERT_NE(figures.st_dev, list.st_dev);
             if (figures.st_ino != list.st_ino)
                 return mounts.cannot_make(
                     "the first files of two fresh tmpfs mounts get different inode numbers here");
         },
         installed, false},
        {"pack list a named pipe",
         [](const row_paths& p, row_mounts&) { ASSERT_EQ(::mkfifo(p.pack_list.c_str(), 0644), 0); }, old,
         false},
        {"pack list a symbolic link to /dev/ptmx",
         [](const row_paths& p, row_mounts&) { fs::create_symlink("/dev/ptmx", p.pack_list); }, old, false},
        {"pack list a symbolic link to a terminal nobody types into",
         [](const row_paths& p, row_mounts&) {
             ASSERT_FALSE(p.terminal.empty());
             fs::create_symlink(p.terminal, p.pack_list);
         },
         old, false},
        {"pack list a symbolic link to /dev/stdin",
         [](const row_paths& p, row_mounts&) { fs::create_symlink("/dev/stdin", p.pack_list); }, old, false},
        {"pack list a socket", [](const row_paths& p, row_mounts&) { make_socket(p.pack_list); }, old, false},
        {"pack list a symbolic link to an endless file of size 0",
         [](const row_paths& p, row_mounts&) { fs::create_symlink("/proc/self/pagemap", p.pack_list); }, old,
         true},
        {"pack list an endless file of size 0 mounted over it",
         [](const row_paths& p, row_mounts& mounts) {
             write_file(p.pack_list, "");
             ASSERT_TRUE(mounts.bind("/proc/self/pagemap", p.pack_list));
             ASSERT_TRUE(fs::is_regular_file(p.pack_list));
             ASSERT_EQ(fs::file_size(p.pack_list), 0U);
         },
         old, true},
        {"pack list a symbolic link to a private key outside the collection",
         [](const row_paths& p, row_mounts&) {
             fs::create_directories(p.outside / "home/user/.ssh");
             write_file(p.outside / "home/user/.ssh/id_ed25519", secret);
             fs::create_symlink("../../home/user/.ssh/id_ed25519", p.pack_list);
         },
         old, false},
        {"figure list a named pipe",
         [](const row_paths& p, row_mounts&) {
             write_file(p.pack_list, pack);
             fs::remove(p.figure_list);
             ASSERT_EQ(::mkfifo(p.figure_list.c_str(), 0644), 0);
         },
         std::nullopt, false},
    };

    ASSERT_TRUE(fs::exists("/proc/self/pagemap")) << "this system has no endless file of size 0 to try";
    ASSERT_EQ(fs::file_size("/proc/self/pagemap"), 0U);
    const bool root = running_as_root();
    fs::path disk = root_ / "disk";
    fs::create_directories(disk);
    if (root) small_disk_.emplace(disk, 1024 * 1024);
    const bool on_small_disk = small_disk_ && small_disk_->mounted();
    const pseudo_terminal terminal;

    std::vector<std::string> skipped;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        if (c.could_fill_disk && !on_small_disk) {
            skipped.push_back(std::string(c.name) +
                              ": could fill a disk, runs as root on a small tmpfs only");
            continue;
        }
        // The collection lies on the small disk and the outside beside it, as a home would.
        const fs::path row = disk / ("row" + std::to_string(i));
        const row_paths paths{row / "collection", row / "collection/pack/group21_figures.txt",
                              row / "collection/figure_list.txt", row, terminal.far_end()};
        fs::create_directories(paths.pack_list.parent_path());
        write_file(paths.figure_list, old);
        c.make(paths, mounts_);
        if (const auto reason = mounts_.take_not_made()) {
            skipped.push_back(std::string(c.name) + ": " + *reason);
            continue;
        }
        if (HasFatalFailure()) return;
        const fs::file_type figure_type = fs::symlink_status(paths.figure_list).type();

        background_program installer(built_program_command(INSTALLER_PATH), paths.pack_list.parent_path());
        const auto started = std::chrono::steady_clock::now();
        const program_end end = installer.wait(run_bound);
        EXPECT_FALSE(end.timed_out) << "still running after " << run_bound.count() << " s: killed";
        EXPECT_EQ(end.exit_status, 0);
        EXPECT_EQ(end.output, "");
        EXPECT_LT(std::chrono::steady_clock::now() - started, run_bound);
        EXPECT_EQ(shown(read_file(paths.figure_list)), shown(c.figures));
        EXPECT_EQ(fs::symlink_status(paths.figure_list).type(), figure_type)
            << "the figure list was replaced";
    }
    if (!skipped.empty()) {
        std::string names;
        for (const auto& name : skipped) names += "\n  " + name;
        GTEST_SKIP() << "rows not run on this system:" << names;
    }
}

// Opening a device runs its driver's open routine, whatever the descriptor is then used for: a
// tape rewinds, a watchdog arms. So no device, named pipe or socket is ever opened for either
// list, not even to be refused at once: every open the installer asks for is watched on its
// way into the system, and what its path names then must be no such file. Each row has the
// other list a plain file, whose open shows that the watch sees the installer's opens.
TEST_F(odd_pack_test, no_device_pipe_or_socket_is_opened_for_either_list) {
    if (!emulator_prefix().empty())
        GTEST_SKIP() << "ptrace, which watches the installer here, is not emulated";
    using kind = traced_open::kind_of_file;
    struct unopened_case {
        const char* name;
        bool figure_list;  // which list is the odd one
        // Makes the odd file at the path; false when this system refuses to make it.
        bool (*make)(const fs::path&);
    };
    // A node with the numbers of /dev/null: a device whose open does nothing, should it happen.
    const auto device = [](const fs::path& path) {
        return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    };
    const auto pipe = [](const fs::path& path) { return ::mkfifo(path.c_str(), 0666) == 0; };
    const auto socket = [](const fs::path& path) {
        make_socket(path);
        return fs::is_socket(path);
    };
    const auto link_to_device = [](const fs::path& path) {
        fs::create_symlink("/dev/null", path);
        return true;
    };
    const std::vector<unopened_case> cases = {
        {"pack list a device", false, device},
        {"pack list a named pipe", false, pipe},
        {"pack list a socket", false, socket},
        {"figure list a device", true, device},
        {"figure list a symbolic link to a device", true, link_to_device},
        {"figure list a named pipe", true, pipe},
        {"figure list a socket", true, socket},
    };
    std::vector<std::string> skipped;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        const fs::path collection = root_ / ("unopened" + std::to_string(i));
        const fs::path pack_folder = collection / "pack";
        const fs::path pack_list = pack_folder / "group21_figures.txt";
        const fs::path figure_list = collection / "figure_list.txt";
        fs::create_directories(pack_folder);
        if (c.figure_list) {
            write_file(pack_list, pack);
        } else {
            write_file(figure_list, old);
        }
        if (!c.make(c.figure_list ? figure_list : pack_list)) {
            skipped.push_back(std::string(c.name) + ": this system refuses to make it (a device needs root)");
            continue;
        }
        if (HasFatalFailure()) return;

        program_end end;
        const std::vector<traced_open> opens = opens_of(INSTALLER_PATH, pack_folder, end);
        EXPECT_EQ(end.exit_status, 0);
        EXPECT_EQ(end.output, "");
        bool other_list_opened = false;
        for (const auto& open : opens) {
            if ((open.flags & O_PATH) != 0) continue;  // a place in the tree, no file opened
            EXPECT_TRUE(open.kind != kind::device && open.kind != kind::pipe && open.kind != kind::socket)
                << "opened " << open.path << ", a device, named pipe or socket";
            const bool list =
                open.file.ends_with("group21_figures.txt") || open.file.ends_with("figure_list.txt");
            if (list && open.kind == kind::regular) other_list_opened = true;
        }
        EXPECT_TRUE(other_list_opened) << "the watch saw no open of the other list: it sees nothing";
        if (!c.figure_list) {
            EXPECT_EQ(read_file(figure_list), old);
        }
    }
    if (!skipped.empty()) {
        std::string names;
        for (const auto& name : skipped) names += "\n  " + name;
        GTEST_SKIP() << "rows not run on this system:" << names;
    }
}

// The pack check writes nothing: every open it asks for, watched on its way into the system,
// is for reading only, and neither list changes, a missing figure list staying missing. Each
// row has a pack list, whose open shows that the watch sees the check's opens.
TEST_F(odd_pack_test, pack_check_asks_no_open_to_write) {
    if (!emulator_prefix().empty())
        GTEST_SKIP() << "ptrace, which watches the pack check here, is not emulated";
    struct unwritten_case {
        const char* name;
        std::optional<std::string> figures;  // nullopt: no figure list
        std::string pack;
    };
    const std::vector<unwritten_case> cases = {
        {"missing figure list", std::nullopt, pack},
        {"figure list", old, pack},
        {"figure list without a last line end", "old",
         "\xef\xbb\xbf"
         "a\n"},
        {"refused pack list", old,
         "\xff\xfe"
         "a\0"},
    };
    constexpr int writing = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        const fs::path collection = root_ / ("unwritten" + std::to_string(i));
        const fs::path pack_folder = collection / "pack";
        const fs::path figure_list = collection / "figure_list.txt";
        fs::create_directories(pack_folder);
        write_file(pack_folder / "group21_figures.txt", c.pack);
        if (c.figures) write_file(figure_list, *c.figures);

        program_end end;
        const std::vector<traced_open> opens = opens_of(CHECKER_PATH, pack_folder, end);
        EXPECT_NE(end.exit_status, -1) << "the check did not end by itself";
        bool pack_list_opened = false;
        for (const auto& open : opens) {
            EXPECT_EQ(open.flags & writing, 0) << "opened " << open.path << " to write";
            if (open.path.ends_with("group21_figures.txt")) pack_list_opened = true;
        }
        EXPECT_TRUE(pack_list_opened) << "the watch saw no open of the pack list: it sees nothing";
        EXPECT_EQ(read_file(figure_list), c.figures);
        EXPECT_EQ(read_file(pack_folder / "group21_figures.txt"), c.pack);
    }
}

// Counts the opens of one file through inotify, which tells every open that reaches a file's
// open routine and none made with O_PATH. A named pipe is held open at both ends meanwhile and
// holds `held` bytes, so that an open of it, made without waiting, would succeed and be counted,
// and a read from it or a write into it shows.
class open_counter {
   public:
    explicit open_counter(const fs::path& file, const std::string& held = "") {
        if (fs::is_fifo(file)) {
            ends_ = ::open(file.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (ends_ >= 0 && ::write(ends_, held.data(), held.size()) != static_cast<ssize_t>(held.size())) {
                ::close(ends_);
                ends_ = -1;
            }
        }
        events_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (events_ >= 0) watching_ = ::inotify_add_watch(events_, file.c_str(), IN_OPEN) >= 0;
    }
    ~open_counter() {
        if (events_ >= 0) ::close(events_);
        if (ends_ >= 0) ::close(ends_);
    }
    open_counter(const open_counter&) = delete;
    open_counter& operator=(const open_counter&) = delete;

    [[nodiscard]] bool watching() const { return watching_; }
    // The opens since the watch began, or since the last call.
    int opens() {
        int count = 0;
        alignas(inotify_event) char events[4096];
        for (ssize_t got; (got = ::read(events_, events, sizeof events)) > 0;) {
            for (const char* at = events; at < events + got;) {
                inotify_event event{};
                std::memcpy(&event, at, sizeof event);
                if ((event.mask & IN_OPEN) != 0) ++count;
                at += sizeof event + event.len;
            }
        }
        return count;
    }

    // What the named pipe holds now, taken out of it.
    [[nodiscard]] std::string held() const {
        std::string bytes;
        char chunk[4096];
        for (ssize_t got; ends_ >= 0 && (got = ::read(ends_, chunk, sizeof chunk)) > 0;)
            bytes.append(chunk, static_cast<std::size_t>(got));
        return bytes;
    }

   private:
    int ends_ = -1;
    int events_ = -1;
    bool watching_ = false;
};

// Where one swap row lays out its collection: the list that is swapped, the other list, and the
// folder the installer runs in.
struct swap_paths {
    fs::path pack_folder;
    fs::path pack_list;
    fs::path figure_list;
    [[nodiscard]] const fs::path& list(bool figure) const { return figure ? figure_list : pack_list; }
};

swap_paths lay_out_swap_row(const fs::path& collection) {
    const swap_paths paths{collection / "pack", collection / "pack/group21_figures.txt",
                           collection / "figure_list.txt"};
    fs::create_directories(paths.pack_folder);
    write_file(paths.pack_list, pack);
    write_file(paths.figure_list, old);
    return paths;
}

// A list is a regular file when its name is taken, and only that file is ever opened by it:
// another process that gives the name to a named pipe or a device in between (a swap with
// renameat2, as fast as it can) never gets that file opened. Each run installs the pack list,
// or refuses a list it found to be the pipe; inotify counts every open of the pipe.
TEST_F(odd_pack_test, no_pipe_swapped_in_by_a_racing_process_is_ever_opened) {
    // Under an emulator each run costs the emulator's start: there the race is run a few times,
    // to show it works there too.
    const int runs = emulator_prefix().empty() ? 600 : 30;
    const std::size_t installed_size = installed.size() - old.size();
    for (const bool figure : {false, true}) {
        SCOPED_TRACE(figure ? "figure list" : "pack list");
        const swap_paths paths = lay_out_swap_row(root_ / (figure ? "race_figures" : "race_pack"));
        const fs::path list = paths.list(figure);
        const fs::path pipe = list.parent_path() / "swapped_in";
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0666), 0);
        // The regular list, wherever the swaps leave its name: the growth of the figure list.
        const int figures = ::open(paths.figure_list.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(figures, 0);
        open_counter counter(pipe);
        ASSERT_TRUE(counter.watching());

        std::atomic<bool> stop{false};
        std::atomic<long> swaps{0};
        std::thread swapper([&] {
            while (!stop) {
                if (::renameat2(AT_FDCWD, list.c_str(), AT_FDCWD, pipe.c_str(), RENAME_EXCHANGE) == 0)
                    ++swaps;
            }
        });
        int installed = 0;
        int refused = 0;
        int odd_runs = 0;  // a run that overran, failed, or appended anything but the pack once
        for (int run = 0; run < runs; ++run) {
            struct stat before {};
            ::fstat(figures, &before);
            background_program installer(built_program_command(INSTALLER_PATH), paths.pack_folder);
            const program_end end = installer.wait(run_bound);
            struct stat after {};
            ::fstat(figures, &after);
            const auto grown = after.st_size - before.st_size;
            const auto pack_size = static_cast<off_t>(installed_size);
            if (end.timed_out || end.exit_status != 0 || (grown != 0 && grown != pack_size)) ++odd_runs;
            ++(grown == 0 ? refused : installed);
        }
        stop = true;
        swapper.join();
        ::close(figures);
        EXPECT_EQ(odd_runs, 0);
        EXPECT_EQ(counter.opens(), 0) << "the named pipe was opened";
        EXPECT_EQ(counter.held(), "") << "lines were written into the named pipe";
        // Both outcomes came: the race was run, not missed.
        EXPECT_GT(installed, 0);
        EXPECT_GT(refused, 0);
        EXPECT_GT(swaps.load(), 0);
    }
}

// Bind-mounts `source` over `target` in the mount namespace of process `pid`, from a child of
// the test that enters it, so that the test's own namespace stays as it is. False when refused.
bool bind_in_namespace_of(int pid, const fs::path& source, const fs::path& target) {
    const int space = ::open(("/proc/" + std::to_string(pid) + "/ns/mnt").c_str(), O_RDONLY | O_CLOEXEC);
    if (space < 0) return false;
    const pid_t child = ::fork();
    if (child == 0) {
        const bool bound = ::setns(space, CLONE_NEWNS) == 0 &&
                           ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
        ::_exit(bound ? 0 : 1);
    }
    ::close(space);
    if (child < 0) return false;
    const auto give_up = std::chrono::steady_clock::now() + run_bound;
    int status = 0;
    pid_t got = 0;
    while ((got = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (got == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return false;
    }
    return got == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The same, one step at a time: the installer stands still on its way into the open that
// would open a list's file while another file is put in its place: a named pipe or a device
// (with a watch that counts its opens), a named pipe that nobody holds open (whose open would
// wait for ever), a symbolic link to a named pipe, a file from elsewhere, a named pipe made after the list is
// removed (which on many file systems gets the freed inode number of the list), or a file of another disk
// that has the list's inode number, mounted over it. With /proc, the file taken by name is the one opened,
// whatever is at the name by then, and what was put there is never opened. Without /proc (a bare chroot) the
// name is looked at, then opened without waiting, then compared: what was put there in between is refused,
// though a pipe or a device has then been opened once.
TEST_F(odd_pack_test, list_swapped_while_its_open_is_held_is_never_opened_and_never_used) {
    if (!emulator_prefix().empty()) GTEST_SKIP() << "ptrace, which stops the installer here, is not emulated";
    const std::string slipped_in = "slipped\r\nin\r\n";
    enum class put_there { pipe, device, lone_pipe, other_file, link, pipe_after_removal, other_disk_file };
    struct swap_case {
        const char* name;
        bool figure;  // which list is swapped
        put_there what;
        proc_view proc;
    };
    std::vector<swap_case> cases;
    const std::pair<const char*, put_there> things[] = {
        {"a named pipe", put_there::pipe},
        {"a device", put_there::device},
        {"a file from elsewhere", put_there::other_file},
        {"a named pipe made after removing it", put_there::pipe_after_removal},
        {"a named pipe nobody holds open", put_there::lone_pipe},
        {"a symbolic link to a named pipe", put_there::link},
        {"a file of another disk with its inode number, mounted over it", put_there::other_disk_file}};
    for (const auto proc : {proc_view::mounted, proc_view::hidden}) {
        for (const bool figure : {false, true}) {
            for (const auto& [name, what] : things) cases.push_back({name, figure, what, proc});
        }
    }
    const bool root = running_as_root();
    std::vector<std::string> skipped;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        const std::string row = std::string(c.figure ? "figure list, " : "pack list, ") + c.name +
                                (c.proc == proc_view::hidden ? ", without /proc" : ", with /proc");
        SCOPED_TRACE(row);
        if (!root && (c.proc == proc_view::hidden || c.what == put_there::device ||
                      c.what == put_there::other_disk_file)) {
            skipped.push_back(row + ": needs root (a mount namespace, a device node, or a mount)");
            continue;
        }
#if defined(__SANITIZE_ADDRESS__)
        // AddressSanitizer reads its options from /proc/self/environ: without /proc its leak
        // check runs in the traced program, and cannot stop a traced program's threads.
        if (c.proc == proc_view::hidden) {
            skipped.push_back(row + ": AddressSanitizer reads its options through /proc");
            continue;
        }
#endif
        const fs::path row_folder = root_ / ("held" + std::to_string(i));
        fs::path other_disk;  // for a file of another disk: a disk laid out as the row's own
        if (c.what == put_there::other_disk_file) {
            other_disk = row_folder / "other_disk";
            fs::create_directories(row_folder / "disk");
            fs::create_directories(other_disk);
            ASSERT_TRUE(mounts_.tmpfs(row_folder / "disk", 64 * 1024));
            ASSERT_TRUE(mounts_.tmpfs(other_disk, 64 * 1024));
        }
        const swap_paths paths = lay_out_swap_row(other_disk.empty() ? row_folder : row_folder / "disk");
        const fs::path list = paths.list(c.figure);
        const fs::path kept = list.parent_path() / "kept";  // where the list's own file goes
        fs::path other_list;
        if (c.what == put_there::other_disk_file) {
            other_list = lay_out_swap_row(other_disk).list(c.figure);
            write_file(other_list, slipped_in);
            struct stat own {};
            struct stat other {};
            ASSERT_EQ(::stat(list.c_str(), &own), 0);
            ASSERT_EQ(::stat(other_list.c_str(), &other), 0);
            if (own.st_ino != other.st_ino) {
                skipped.push_back(row +
                                  ": two fresh tmpfs disks laid out alike give different inode numbers here");
                continue;
            }
        }
        switch (c.what) {
            case put_there::pipe:
                ASSERT_EQ(::mkfifo(kept.c_str(), 0666), 0);
                break;
            case put_there::device:
                ASSERT_EQ(::mknod(kept.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);  // as /dev/null
                break;
            case put_there::lone_pipe:
                ASSERT_EQ(::mkfifo(kept.c_str(), 0666), 0);
                break;
            case put_there::other_file:
                write_file(kept, slipped_in);
                break;
            case put_there::link:
                ASSERT_EQ(::mkfifo((row_folder / "outside").c_str(), 0666), 0);
                fs::create_symlink(row_folder / "outside", kept);
                break;
            case put_there::other_disk_file:
                fs::create_hard_link(list, kept);  // the list's own file, once the mount hides its name
                break;
            case put_there::pipe_after_removal:
                break;
        }
        std::optional<open_counter> counter;
        if (c.what == put_there::link) {
            counter.emplace(row_folder / "outside", slipped_in);
            ASSERT_TRUE(counter->watching());
        }
        if (c.what == put_there::pipe || c.what == put_there::device) {
            counter.emplace(kept, slipped_in);
            ASSERT_TRUE(counter->watching());
        }
        const fs::path list_name = list.filename();
        bool swapped = false;
        program_end end;
        opens_of(
            INSTALLER_PATH, paths.pack_folder, end, run_bound,
            [&](const traced_open& open) {
                // The open that opens the list's file: by its name, or with /proc by the name of the
                // descriptor that took it (without /proc that open fails, before the look).
                const bool by_name = open.path.ends_with(list_name.string());
                const bool by_descriptor = c.proc == proc_view::mounted &&
                                           open.path.starts_with("/proc/self/fd/") &&
                                           open.file.ends_with(list_name.string());
                if (swapped || (open.flags & (O_PATH | O_CREAT)) != 0 || !(by_name || by_descriptor)) return;
                if (c.what == put_there::pipe_after_removal) {
                    fs::remove(list);
                    ASSERT_EQ(::mkfifo(list.c_str(), 0666), 0);
                    counter.emplace(list, slipped_in);
                } else if (c.what == put_there::other_disk_file) {
                    // Without /proc the installer has a mount namespace of its own.
                    ASSERT_TRUE(c.proc == proc_view::mounted
                                    ? mounts_.bind(other_list, list)
                                    : bind_in_namespace_of(open.pid, other_list, list));
                } else {
                    ASSERT_EQ(::renameat2(AT_FDCWD, list.c_str(), AT_FDCWD, kept.c_str(), RENAME_EXCHANGE),
                              0);
                }
                swapped = true;
            },
            c.proc);
        if (HasFatalFailure()) return;
        ASSERT_NE(end.exit_status, 126) << "/proc could not be hidden";
        ASSERT_TRUE(swapped) << "the installer never opened the list";
        EXPECT_EQ(end.exit_status, 0);
        EXPECT_EQ(end.output, "");
        const bool used = c.proc == proc_view::mounted;
        // Without /proc, too, a link in the pack list's place is refused before what it leads to
        // is opened; the figure list's links are followed.
        if (counter && (used || (c.what == put_there::link && !c.figure))) {
            EXPECT_EQ(counter->opens(), 0) << "what was put in the list's place was opened";
        }
        if (counter && c.what != put_there::device) {
            EXPECT_EQ(counter->held(), slipped_in) << "the named pipe was read from or written into";
        }
        if (c.what == put_there::other_file) {
            EXPECT_EQ(read_file(list), slipped_in) << "the file slipped in changed";
        }
        if (c.what == put_there::other_disk_file) {
            EXPECT_EQ(read_file(other_list), slipped_in) << "the file of the other disk changed";
        }
        if (!c.figure) {
            EXPECT_EQ(read_file(paths.figure_list), used ? installed : old);
        } else if (c.what != put_there::pipe_after_removal) {
            // The figure list's own file, moved aside, has the lines when it was used.
            EXPECT_EQ(read_file(kept), used ? installed : old);
        }
    }
    if (!skipped.empty()) {
        std::string names;
        for (const auto& name : skipped) names += "\n  " + name;
        GTEST_SKIP() << "rows not run on this system:" << names;
    }
}

// A umask that takes the user's own write bit away must not leave a figure list that its
// own user cannot add to; group and other bits still follow the umask. That holds too for a
// figure list that the collection keeps as a symbolic link to a file not there yet: the
// file is made where the link leads, like any other figure list.
TEST_F(odd_pack_test, first_install_under_a_strict_umask_leaves_a_figure_list_later_installs_add_to) {
    if (!running_as_root()) GTEST_SKIP() << "switching to an unprivileged user needs root";
    const fs::path setpriv = find_setpriv();
    if (setpriv.empty()) GTEST_SKIP() << "setpriv is missing (package util-linux)";

    const fs::path collection = root_ / "collection";
    const fs::path pack_folder = collection / "pack";
    const fs::path lists = collection / "lists";
    fs::create_directories(pack_folder);
    fs::create_directories(lists);
    for (const fs::path& folder : {root_, collection, pack_folder, lists})
        fs::permissions(folder, fs::perms::all);
    const fs::path installer = copy_runnable_by_anyone(INSTALLER_PATH, root_);
    write_file(pack_folder / "group21_figures.txt", "a\n");
    fs::permissions(pack_folder / "group21_figures.txt", fs::perms::all);

    const fs::path figure_list = collection / "figure_list.txt";
    struct layout_case {
        const char* name;
        std::vector<std::pair<fs::path, fs::path>> links;  // link, then where it points
        fs::path made;                                     // where the figure list is made
    };
    // The longest chain the system follows: the figure list, then 39 links in the lists folder.
    std::vector<std::pair<fs::path, fs::path>> chain = {{figure_list, "lists/link1.txt"}};
    for (int i = 1; i < 40; ++i) {
        chain.emplace_back(lists / ("link" + std::to_string(i) + ".txt"),
                           i + 1 < 40 ? "link" + std::to_string(i + 1) + ".txt" : "figures.txt");
    }
    // A target that with the installer's folder of the figure list, "../", comes to 4,096
    // bytes, one more than a path may have: "./" steps, then the file.
    std::string long_target = "lists/figures.txt";
    while (long_target.size() < 4093) long_target.insert(0, "./");
    ASSERT_EQ(long_target.size(), 4093U);
    const std::vector<layout_case> cases = {
        {"no figure list", {}, figure_list},
        {"a link to a file not there yet", {{figure_list, "lists/figures.txt"}}, lists / "figures.txt"},
        {"a link to a link to a file not there yet",
         {{figure_list, "lists/link.txt"}, {lists / "link.txt", lists / "figures.txt"}},
         lists / "figures.txt"},
        {"a chain of 40 links to a file not there yet", chain, lists / "figures.txt"},
        {"a link of 4,093 bytes to a file not there yet",
         {{figure_list, long_target}},
         lists / "figures.txt"},
    };
    std::vector<std::string> with_umask = {"/bin/sh", "-c", "umask 0277 && exec \"$@\"", "sh"};
    for (const auto& word : built_program_command(installer)) with_umask.push_back(word);
    const std::vector<std::string> as_nobody_with_umask = as_nobody(setpriv, with_umask);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(figure_list);
        fs::remove_all(lists);
        fs::create_directory(lists);
        fs::permissions(lists, fs::perms::all);
        for (const auto& [link, target] : c.links) fs::create_symlink(target, link);
        for (int run = 0; run < 2; ++run) {
            background_program started(as_nobody_with_umask, pack_folder);
            const program_end end = started.wait(run_bound);
            EXPECT_FALSE(end.timed_out);
            EXPECT_EQ(end.exit_status, 0);
            EXPECT_EQ(end.output, "");
        }
        EXPECT_EQ(read_file(c.made), "a\r\na\r\n") << "the second install appended nothing";
        struct stat info {};
        ASSERT_EQ(::lstat(c.made.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_uid, nobody_id);
        EXPECT_EQ(info.st_mode & 07777, 0600U) << "the user's read and write bits, nothing the umask takes";
        for (const auto& link : c.links) EXPECT_TRUE(fs::is_symlink(link.first)) << "a link was replaced";
    }
}

}  // namespace
