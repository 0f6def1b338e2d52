// The built program on odd pack folders, on POSIX systems only: pack lists and figure lists
// that are links, pipes, devices, endless files of the system or the figure list itself. A
// pack folder may come from anywhere; none of these may hang the run, fill the disk or copy
// a file from outside the pack, and no device, pipe or socket may even be opened; and a pack
// on a disk of its own, whose pack list merely has the figure list's inode number, must still
// be installed. Every run is bounded and killed when it overruns; the rows that could fill a
// disk run on a small tmpfs, and only as root, as does the row that mounts disks of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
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
                open.path.ends_with("group21_figures.txt") || open.path.ends_with("figure_list.txt");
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

// A list is looked at before it is opened, and what the open gives is judged again: when the
// name was given to another file in between (as another process might do, to slip in a file
// the look would have refused), the file opened is not the one looked at, and it is refused.
// The swap is made while the installer stands still on its way into the open.
TEST_F(odd_pack_test, list_replaced_between_the_look_and_the_open_is_refused) {
    if (!emulator_prefix().empty()) GTEST_SKIP() << "ptrace, which stops the installer here, is not emulated";
    const std::string slipped_in = "slipped\r\nin\r\n";
    struct swap_case {
        const char* name;
        const char* swapped;  // the list's path as the installer opens it
        std::string pack_afterwards;
        std::string figures_afterwards;
    };
    const std::vector<swap_case> cases = {
        {"pack list", "group21_figures.txt", slipped_in, old},
        {"figure list", "../figure_list.txt", pack, slipped_in},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        const fs::path collection = root_ / ("swapped" + std::to_string(i));
        const fs::path pack_folder = collection / "pack";
        fs::create_directories(pack_folder);
        write_file(pack_folder / "group21_figures.txt", pack);
        write_file(collection / "figure_list.txt", old);
        const fs::path other = collection / "other.txt";
        write_file(other, slipped_in);
        bool swapped = false;
        program_end end;
        opens_of(INSTALLER_PATH, pack_folder, end, std::chrono::seconds(20), [&](const traced_open& open) {
            if (swapped || open.path != c.swapped || (open.flags & O_CREAT) != 0) return;
            fs::rename(other, pack_folder / c.swapped);
            swapped = true;
        });
        ASSERT_TRUE(swapped) << "the installer never opened the list";
        EXPECT_EQ(end.exit_status, 0);
        EXPECT_EQ(end.output, "");
        EXPECT_EQ(read_file(pack_folder / "group21_figures.txt"), c.pack_afterwards);
        EXPECT_EQ(read_file(collection / "figure_list.txt"), c.figures_afterwards)
            << "the file slipped in was used";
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
