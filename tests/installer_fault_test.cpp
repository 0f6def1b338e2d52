// The built program against real faults, on POSIX systems only: a full device (refused), a small
// tmpfs that fills up part-way, a file-size limit, a pack list whose reads fail part-way, files
// it has no rights to as an unprivileged user, four installers appending to the same figure
// list at once, a lease on either list, and requests to stop part-way through.
// Whatever happens, the figure list ends as its old content followed by a prefix of the
// pack's lines, with nothing twice.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "failing_reads.h"
#include "file_bytes.h"
#include "fresh_text.h"
#include "held_creates.h"
#include "held_writes.h"
#include "posix_process.h"
#include "run_program.h"
#include "temp_folder.h"
#include "traced_program.h"

namespace {

namespace fs = std::filesystem;

// Line `i` of `tag`, numbered, of `length` bytes, with no CR, LF, zero or 0x1A in it.
std::string numbered_line(const std::string& tag, std::size_t i, std::size_t length) {
    std::string line = tag + ":" + std::to_string(100000 + i) + " ";
    line += fresh_text(length - std::min(length, line.size()), static_cast<std::uint32_t>(i));
    line.resize(length, '.');
    return line;
}

// Numbered lines of `tag`, of lengths that vary between 12 and `longest` bytes.
std::vector<std::string> numbered_lines(const std::string& tag, std::size_t count, std::size_t longest) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < count; ++i) {
        lines.push_back(numbered_line(tag, i, 12 + (i * 37 + tag.size()) % (longest - 12 + 1)));
    }
    return lines;
}

// Numbered lines of `tag` whose lengths take the given ones in turn.
std::vector<std::string> numbered_lines(const std::string& tag, std::size_t count,
                                        const std::vector<std::size_t>& lengths) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < count; ++i)
        lines.push_back(numbered_line(tag, i, lengths[i % lengths.size()]));
    return lines;
}

// Permissions as `ls` and `chmod` write them, for failure messages.
std::string octal(fs::perms permissions) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04o", static_cast<unsigned>(permissions));
    return digits;
}

std::string joined(const std::vector<std::string>& lines, const char* line_end) {
    std::string text;
    for (const auto& line : lines) text += line + line_end;
    return text;
}

// A request to stop by its name, for failure messages.
std::string signal_name(int signal) {
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "signal " + std::to_string(signal);
    }
}

// The writes that put `lines` in the figure list, one for each piece the installer reads: a
// line with its CR LF, and after a line of exactly 254 bytes, which fills a piece, the line end
// of the empty piece that follows it.
// The line end an install puts first when it appends to a figure list that ends as `old`
// does: none after an LF, an LF after a CR, CR LF after any other byte.
std::string owed_line_end(const std::string& old) {
    if (old.empty() || old.back() == '\n') return "";
    return old.back() == '\r' ? "\n" : "\r\n";
}

std::vector<std::string> line_writes(const std::vector<std::string>& lines) {
    std::vector<std::string> writes;
    for (const auto& line : lines) {
        writes.push_back(line + "\r\n");
        if (line.size() == 254) writes.push_back("\r\n");
    }
    return writes;
}

class installer_fault_test : public ::testing::Test {
   protected:
    void SetUp() override { fs::create_directories(pack_folder()); }

    fs::path collection() const { return root_ / "collection"; }
    fs::path pack_folder(const std::string& name = "pack") const { return collection() / name; }
    fs::path pack_list(const std::string& name = "pack") const {
        return pack_folder(name) / "group21_figures.txt";
    }
    fs::path figure_list() const { return collection() / "figure_list.txt"; }

    // Waits until the figure list has grown past `size` bytes, that is until a started
    // installer has begun to write; the bound only keeps a broken installer from hanging the
    // test.
    void wait_for_growth_past(std::size_t size) const {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::error_code ignored;
        while (fs::file_size(figure_list(), ignored) <= size && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    // Runs the installer in the pack folder; it must exit 0 and print nothing.
    static void install(const fs::path& folder) {
        const program_result result = run_program(built_program_command(INSTALLER_PATH), folder);
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.output, "");
    }

    // The figure list must hold `old` followed by a prefix of `expected`; gives that prefix.
    std::string appended_prefix(const std::string& old, const std::string& expected) const {
        const std::string file = read_file(figure_list()).value_or("<missing>");
        EXPECT_EQ(file.substr(0, old.size()), old) << "the old content changed";
        const std::string appended = file.size() < old.size() ? "" : file.substr(old.size());
        const auto [differs, _] =
            std::mismatch(appended.begin(), appended.end(), expected.begin(), expected.end());
        EXPECT_TRUE(differs == appended.end())
            << "not a prefix of the pack's lines from byte " << old.size() + (differs - appended.begin())
            << " on: a byte was written twice, or one was skipped";
        return appended;
    }

    // One request of each kind, sent once the installer has begun to write: the run ends by
    // the signal with whole lines only, or normally with every line, whenever it came.
    void stop_once_the_figure_list_grows_leaves_whole_lines_only() const {
        constexpr std::size_t lines_per_pack = 2000;
        struct shape_case {
            const char* name;
            std::string old;
            std::vector<std::string> lines;  // of at most 254 bytes each
        };
        const std::vector<shape_case> cases = {
            {"lines of 127 to 253 bytes", "old\r\n",
             numbered_lines("m", lines_per_pack, {127, 200, 253, 163, 241})},
            {"lines of 254 and 252 bytes", fresh_text(510, 5) + "\r\n",
             numbered_lines("s", lines_per_pack, {254, 252})},
        };
        for (const auto& c : cases) {
            write_file(pack_list(), joined(c.lines, "\n"));
            std::string expected;
            for (const auto& write : line_writes(c.lines)) expected += write;
            for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
                SCOPED_TRACE(std::string(c.name) + ", " + signal_name(signal) +
                             ", once the figure list grew");
                write_file(figure_list(), c.old);
                background_program installer(built_program_command(INSTALLER_PATH), pack_folder());
                wait_for_growth_past(c.old.size());
                installer.send(signal);
                const program_end end = installer.wait();
                EXPECT_FALSE(end.timed_out);
                EXPECT_EQ(end.output, "");
                const std::string appended = appended_prefix(c.old, expected);
                RecordProperty(std::string(c.name) + ", " + signal_name(signal),
                               end.signal == signal ? "ended by the signal" : "ended normally");
                if (end.signal != signal) {
                    EXPECT_EQ(end.exit_status, 0) << "ended neither by the signal nor normally";
                    // a prefix of the lines, as looked at above: only its size is left to compare
                    EXPECT_EQ(appended.size(), expected.size())
                        << "ended normally without installing every line";
                }
                EXPECT_TRUE(appended.empty() || appended.ends_with("\r\n"))
                    << "a line was cut: " << appended.size() << " bytes appended";
            }
        }
    }

    temp_folder folder_{"support_pack_installer_fault_test"};
    const fs::path root_ = folder_.path();
    // Declared after the folder, so that it is unmounted before the folder is removed.
    std::optional<tmpfs_mount> small_disk_;
};

// A device is no figure list: the full device is refused at open, so it never sees a write,
// and the pack list is read all the same. That the pack list is read to its end while every
// write fails is shown by the fault tests over the in-memory platform.
TEST_F(installer_fault_test, full_device_as_figure_list_is_refused_and_takes_nothing) {
    fs::create_symlink("/dev/full", figure_list());
    const std::string pack = joined(numbered_lines("p", 3000, 253), "\r\n");
    write_file(pack_list(), pack);
    install(pack_folder());
    EXPECT_EQ(read_file(pack_list()), pack);
    EXPECT_TRUE(fs::is_symlink(figure_list()));
    EXPECT_EQ(fs::read_symlink(figure_list()), "/dev/full");
}

TEST_F(installer_fault_test, tmpfs_that_fills_part_way_keeps_old_content_and_a_prefix) {
    if (!running_as_root()) GTEST_SKIP() << "mounting a tmpfs needs root; this runs as another user";
    constexpr std::size_t disk_size = 64 * 1024;
    // Only the figure list lies on the small disk, through a symbolic link, so that the pack
    // list (which may not be a link) stays off it.
    const fs::path disk = root_ / "disk";
    fs::create_directories(disk);
    small_disk_.emplace(disk, disk_size);
    if (!small_disk_->mounted()) {
        GTEST_SKIP()
            << "this system refuses to mount a tmpfs, so the case of a disk that fills up is not run";
    }
    fs::create_symlink(disk / "figure_list.txt", figure_list());

    std::vector<std::string> page_lines;
    for (std::uint32_t i = 0; i < 1500; ++i) page_lines.push_back(fresh_text(126, 100 + i));
    struct disk_case {
        const char* name;
        std::string old;
        std::vector<std::string> lines;
        bool whole_lines;  // every write fits a page or is refused whole
    };
    const std::vector<disk_case> cases = {
        // Old content and lines of 128 bytes with their line ends: no write straddles a page.
        {"lines that fill pages exactly", fresh_text(126, 7) + "\r\n", page_lines, true},
        {"lines of mixed lengths", "old\r\nunended", numbered_lines("m", 1500, 253), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(figure_list(), c.old);  // through the link, onto the small disk
        write_file(pack_list(), joined(c.lines, "\n"));
        const std::string expected = owed_line_end(c.old) + joined(c.lines, "\r\n");
        ASSERT_GT(expected.size(), 2 * disk_size);

        install(pack_folder());
        const std::string appended = appended_prefix(c.old, expected);
        EXPECT_LT(appended.size(), expected.size()) << "the disk never filled up";
        EXPECT_GT(c.old.size() + appended.size(), disk_size / 2) << "the disk filled up far too early";
        if (c.whole_lines) {
            EXPECT_EQ(appended.size() % 128, 0U) << "a line was cut";
        }
        RecordProperty(std::string(c.name) + ": bytes kept",
                       std::to_string(c.old.size() + appended.size()) +
                           (appended.size() >= 2 && appended.compare(appended.size() - 2, 2, "\r\n") == 0
                                ? ", ending with a whole line"
                                : ", ending inside a line"));

        // On the full disk a second run appends nothing and takes nothing away.
        install(pack_folder());
        EXPECT_EQ(read_file(figure_list()), c.old + appended);
    }
}

// A file-size limit (ulimit -f) is met like a full disk: the write that crosses it takes the
// bytes up to the limit, every later one fails (EFBIG), and the run reads on to its end and
// exits 0. The signal the system sends for a write at the limit (SIGXFSZ) would end the
// installer there; left to its default, the installer ignores it, and an inherited "ignored"
// stays. The figure list starts just under the limit; lines of 60 bytes, 62 in the file.
TEST_F(installer_fault_test, file_size_limit_acts_like_a_full_disk_and_the_run_ends_normally) {
    constexpr std::uint64_t limit = 4096;
    constexpr std::size_t line_size = 62;
    const std::vector<std::string> lines = numbered_lines("f", 200, std::vector<std::size_t>{60});
    const std::string expected = joined(lines, "\r\n");
    write_file(pack_list(), joined(lines, "\n"));
    struct limit_case {
        const char* name;
        std::size_t old_size;
        std::size_t whole_lines;  // the lines that go in whole before the limit
        inherited_signals inherited;
    };
    const std::vector<limit_case> cases = {
        {"a line crosses the limit", limit - 100, 1, {}},
        {"lines end exactly at the limit", limit - 2 * line_size, 2, {}},
        {"the figure list is at the limit already", limit, 0, {}},
        {"a line crosses the limit, SIGXFSZ ignored by the caller",
         limit - 100,
         1,
         {.ignored = {SIGXFSZ}, .blocked = {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string old = fresh_text(c.old_size - 2, 3) + "\r\n";
        write_file(figure_list(), old);
        background_program installer(built_program_command(INSTALLER_PATH), pack_folder(), nullptr,
                                     c.inherited, nullptr, {.file_size = limit});
        const program_end end = installer.wait();
        EXPECT_FALSE(end.timed_out);
        EXPECT_EQ(end.signal, 0) << "ended by a signal";
        EXPECT_EQ(end.exit_status, 0);
        EXPECT_EQ(end.output, "");
        const std::string appended = appended_prefix(old, expected);
        EXPECT_EQ(old.size() + appended.size(), limit) << "not filled up to the limit, as a full disk is";
        EXPECT_GE(appended.size(), c.whole_lines * line_size) << "a line before the limit is not whole";
        EXPECT_LT(appended.size(), (c.whole_lines + 1) * line_size);
    }
}

// A pack list on a disk that fails part-way: every read of it that starts at or past a chosen
// offset fails with EIO (the reads are answered through seccomp, as a bad sector would answer
// them). The lines read whole before the error are installed; the line the error cut is not,
// not even its first part; the run exits 0. Reads come in blocks of 512 bytes.
TEST_F(installer_fault_test, read_error_part_way_installs_only_the_whole_lines_before_it) {
    const std::string old = "old\r\n";
    const std::vector<std::string> lines_of_100 = numbered_lines("r", 30, std::vector<std::size_t>{100});
    const std::vector<std::string> lines_of_127 = numbered_lines("w", 30, std::vector<std::size_t>{127});
    const std::string short_line = fresh_text(200, 4);
    const std::string long_line = fresh_text(600, 5);
    struct read_error_case {
        const char* name;
        std::string pack;
        std::uint64_t failing_from;  // the offset from which reads fail
        std::string expected;        // appended to the figure list
    };
    const std::vector<read_error_case> cases = {
        // Lines of 101 bytes with their LF: the read at 1,024 comes in the middle of line 11.
        {"in the middle of a line", joined(lines_of_100, "\n"), 1024,
         joined({lines_of_100.begin(), lines_of_100.begin() + 10}, "\r\n")},
        // Lines of 128 bytes with their LF: the read at 1,024 comes right after line 8.
        {"right after a whole line", joined(lines_of_127, "\n"), 1024,
         joined({lines_of_127.begin(), lines_of_127.begin() + 8}, "\r\n")},
        // The long line starts at byte 203: its first piece of 254 bytes is whole at the read
        // at 512, which comes in its second piece.
        {"in a long line's second piece", "a\n" + short_line + "\n" + long_line + "\nz\n", 512,
         "a\r\n" + short_line + "\r\n" + long_line.substr(0, 254) + "\r\n"},
        {"at the first read", joined(lines_of_100, "\n"), 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(pack_list(), c.pack);
        write_file(figure_list(), old);
        failing_reads reads("group21_figures.txt", c.failing_from);
        background_program installer(built_program_command(INSTALLER_PATH), pack_folder(), nullptr, {},
                                     &reads);
        if (!reads.take_over_from_child(std::chrono::seconds(20))) {
            GTEST_SKIP() << "this system does not hand a program's reads to a test (seccomp's user "
                            "notification), or passes none on to a program that an emulator runs";
        }
        const int failed = reads.answer_until_ended(installer.pid(), std::chrono::seconds(60));
        const program_end end = installer.wait();
        EXPECT_EQ(failed, 1) << "the installer read on after the error, or never came to it";
        EXPECT_FALSE(end.timed_out);
        EXPECT_EQ(end.exit_status, 0);
        EXPECT_EQ(end.output, "");
        EXPECT_EQ(read_file(figure_list()), old + c.expected);
        EXPECT_EQ(read_file(pack_list()), c.pack);
    }
}

// Root may write any file whatever its permission bits, so these run as an unprivileged
// user, in folders that user may write.
TEST_F(installer_fault_test, files_without_rights_change_nothing_for_an_unprivileged_user) {
    if (!running_as_root()) GTEST_SKIP() << "switching to an unprivileged user needs root";
    const fs::path setpriv = find_setpriv();
    if (setpriv.empty()) GTEST_SKIP() << "setpriv is missing (package util-linux)";

    const auto all = fs::perms::all;
    for (const fs::path& folder : {root_, collection(), pack_folder()}) fs::permissions(folder, all);
    const fs::path installer = copy_runnable_by_anyone(INSTALLER_PATH, root_);

    const auto readable =
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
    const auto writable = readable | fs::perms::group_write | fs::perms::others_write;
    const auto read_only = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    const auto owner_only = fs::perms::owner_read | fs::perms::owner_write;
    const auto write_only = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;

    const std::string pack = "a\nb\r\n";
    const std::string pack_lines = "a\r\nb\r\n";
    const std::string old = "old\r\n";
    struct rights_case {
        const char* name;
        fs::perms pack_rights;
        std::optional<fs::perms> figure_rights;  // nullopt: no figure list before the run
        std::optional<std::string> expected;     // the figure list afterwards, nullopt: none
        bool folder_writable = true;             // may the user create files in the collection
        const char* before = "old\r\n";          // the figure list before the run, if there is one
    };
    const std::vector<rights_case> cases = {
        {"both files usable (the user can run at all)", readable, writable, old + "a\r\nb\r\n"},
        {"read-only figure list", readable, read_only, old},
        {"figure list the user may write but not read", readable, write_only, old + "a\r\nb\r\n"},
        // Its end cannot be looked at: the lines are appended to it as it is.
        {"cut figure list the user may write but not read", readable, write_only, "old" + pack_lines, true,
         "old"},
        {"cut figure list the user may read and write", readable, writable, "old\r\n" + pack_lines, true,
         "old"},
        {"missing figure list in a folder the user may not write", readable, std::nullopt, std::nullopt,
         false},
        {"unreadable pack list, no figure list", owner_only, std::nullopt, ""},
        {"unreadable pack list, figure list kept", owner_only, writable, old},
        {"neither file usable", owner_only, read_only, old},
    };
    const std::vector<std::string> installer_as_nobody = as_nobody(setpriv, built_program_command(installer));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(pack_list());
        fs::remove(figure_list());
        write_file(pack_list(), pack);
        fs::permissions(pack_list(), c.pack_rights);
        if (c.figure_rights) {
            write_file(figure_list(), c.before);
            fs::permissions(figure_list(), *c.figure_rights);
        }
        const auto closed = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec;
        fs::permissions(collection(), c.folder_writable ? all : closed);
        const program_result result = run_program(installer_as_nobody, pack_folder());
        fs::permissions(collection(), all);
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(read_file(figure_list()), c.expected);
        EXPECT_EQ(read_file(pack_list()), pack);
    }
}

// Two installers may find the figure list missing at once: one makes it, and the other's
// exclusive create then fails. A local file system says "exists" (EEXIST); a share may say
// "not permitted" (EPERM) instead. Either way the file the other one made is opened and
// appended to, with its permissions as they are, and only a create refused with nothing there
// leaves no figure list. The installer's create is held back while the test makes the file,
// as the other installer would, and then goes on or is refused as the case says. A create
// interrupted by a signal (EINTR) is made again, and that one makes the figure list.
TEST_F(installer_fault_test, figure_list_made_by_another_process_during_the_create_is_appended_to_as_it_is) {
    const std::string pack = "a\nb\r\n";
    const std::string other = "other\r\n";
    struct race_case {
        const char* name;
        bool made_meanwhile;                  // the test makes the figure list while the create waits
        int refused_with;                     // 0: the create goes on
        int creates_again;                    // further creates let go on; any beyond are refused
        std::optional<std::string> expected;  // the figure list afterwards, nullopt: none
    };
    const std::vector<race_case> cases = {
        {"made meanwhile, the create finds it there", true, 0, 0, other + "a\r\nb\r\n"},
        {"made meanwhile, the create refused as a share does", true, EPERM, 0, other + "a\r\nb\r\n"},
        {"nothing made, the create refused", false, EPERM, 0, std::nullopt},
        {"nothing made, the create refused for lack of rights", false, EACCES, 0, std::nullopt},
        {"nothing made, the create interrupted by a signal", false, EINTR, 1, "a\r\nb\r\n"},
    };
    write_file(pack_list(), pack);
    // Writable by its user, not readable: a file that the installer made would be readable too.
    constexpr fs::perms others_permissions = fs::perms::owner_write;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(figure_list());
        held_creates held;
        background_program installer(built_program_command(INSTALLER_PATH), pack_folder(), nullptr, {},
                                     &held);
        if (!held.take_over_from_child(std::chrono::seconds(20))) {
            GTEST_SKIP() << "this system does not hold a program's opens for a test (seccomp's user "
                            "notification), or passes none on to a program that an emulator runs";
        }
        ASSERT_TRUE(held.wait_for_create(std::chrono::seconds(20))) << "the installer created nothing";
        if (c.made_meanwhile) {
            write_file(figure_list(), other);
            fs::permissions(figure_list(), others_permissions);
        }
        if (c.refused_with == 0) {
            held.let_it_run();
        } else {
            held.refuse(c.refused_with);
        }
        // Any further create the case does not let go on is refused, until the installer ends.
        int further_creates = 0;
        for (; held.wait_for_create(std::chrono::seconds(20)); ++further_creates) {
            if (further_creates < c.creates_again) {
                held.let_it_run();
            } else {
                held.refuse(EACCES);
            }
        }
        const program_end end = installer.wait();
        EXPECT_FALSE(end.timed_out);
        EXPECT_EQ(end.exit_status, 0);
        EXPECT_EQ(end.output, "");
        EXPECT_EQ(further_creates, c.creates_again) << "creates after the first";
        EXPECT_EQ(read_file(figure_list()), c.expected);
        if (c.made_meanwhile) {
            EXPECT_EQ(octal(fs::status(figure_list()).permissions()), octal(others_permissions))
                << "the permissions of a file another process made were changed";
        }
        EXPECT_EQ(read_file(pack_list()), pack);
    }
}

// On an NFSv3 share, a figure list that another machine is making has no permission bits until
// that machine gives it its mode, and an open for appending is refused meanwhile; the mode may
// come before the installer looks at why. The open that was refused is then tried again, and
// the lines go in; a file whose mode was there all along is tried twice, not for a second. The
// refusals are the test's (the installer runs as root, whom no mode refuses).
TEST_F(installer_fault_test, open_refused_before_a_new_file_had_its_mode_is_tried_again) {
    struct refusal_case {
        const char* name;
        fs::perms mode_at_first;        // the figure list's mode as the first open meets it
        std::optional<fs::perms> then;  // its mode from the first refusal on
        int refused;                    // opens for appending refused, before one goes on
        std::string expected;
        int opens;  // opens for appending the installer made
    };
    const fs::perms read_write =
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
    const fs::perms read_only = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    const std::vector<refusal_case> cases = {
        {"no bits, the mode given before the look", fs::perms::none, read_write, 1, "old\r\na\r\n", 2},
        {"a mode that refuses all along", read_only, std::nullopt, 100, "old\r\n", 2},
    };
    write_file(pack_list(), "a\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(figure_list(), "old\r\n");
        fs::permissions(figure_list(), c.mode_at_first);
        held_creates held(seccomp_listener::watched::appending_opens);
        background_program installer(built_program_command(INSTALLER_PATH), pack_folder(), nullptr, {},
                                     &held);
        if (!held.take_over_from_child(std::chrono::seconds(20))) {
            GTEST_SKIP() << "this system does not hold a program's opens for a test (seccomp's user "
                            "notification), or passes none on to a program that an emulator runs";
        }
        int opens = 0;
        for (; held.wait_for_create(std::chrono::seconds(20)); ++opens) {
            if (opens < c.refused) {
                if (c.then) fs::permissions(figure_list(), *c.then);
                held.refuse(EACCES);
            } else {
                held.let_it_run();
            }
        }
        const program_end end = installer.wait();
        EXPECT_FALSE(end.timed_out);
        EXPECT_EQ(end.exit_status, 0);
        EXPECT_EQ(opens, c.opens);
        fs::permissions(figure_list(), read_write);
        EXPECT_EQ(read_file(figure_list()), c.expected);
    }
}

// Another process may hold a lease on either list, as a file server does for a client it has
// given a delegation or an oplock: an open that conflicts with it waits until the holder, told
// by a signal, gives it back. The install waits it out as any program's open does, and
// installs the lines, instead of giving up at once.
TEST_F(installer_fault_test, lease_held_on_either_list_is_waited_out_and_the_lines_installed) {
    struct lease_case {
        const char* name;
        bool figure_list;  // which list is leased
        int lease;         // F_RDLCK: broken by an open for writing; F_WRLCK: by any open
    };
    const std::vector<lease_case> cases = {
        {"a read lease on the figure list", true, F_RDLCK},
        {"a write lease on the pack list", false, F_WRLCK},
    };
    write_file(pack_list(), "a\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(figure_list(), "old\r\n");
        const fs::path leased = c.figure_list ? figure_list() : pack_list();
        int ready[2];
        ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        // The holder takes the lease, says so, and gives it back as soon as it is told of a break.
        background_program holder(
            [&] {
                sigset_t told;
                sigemptyset(&told);
                sigaddset(&told, SIGIO);
                ::sigprocmask(SIG_BLOCK, &told, nullptr);
                const int fd = ::open(leased.c_str(), (c.lease == F_WRLCK ? O_RDWR : O_RDONLY) | O_CLOEXEC);
                if (fd < 0 || ::fcntl(fd, F_SETLEASE, c.lease) != 0) return 2;
                if (::write(ready[1], "r", 1) != 1) return 3;
                const timespec bound{20, 0};
                if (::sigtimedwait(&told, nullptr, &bound) != SIGIO) return 4;
                ::fcntl(fd, F_SETLEASE, F_UNLCK);
                ::close(fd);
                return 0;
            },
            collection());
        ::close(ready[1]);
        pollfd waiting{ready[0], POLLIN, 0};
        char byte = 0;
        const bool leased_now = ::poll(&waiting, 1, 20000) == 1 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        if (!leased_now) {
            const program_end end = holder.wait();
            if (end.exit_status == 2) GTEST_SKIP() << "this file system gives out no leases";
            FAIL() << "the lease holder ended with status " << end.exit_status;
        }
        install(pack_folder());
        EXPECT_EQ(read_file(figure_list()), "old\r\na\r\n");
        const program_end end = holder.wait();
        EXPECT_EQ(end.exit_status, 0) << "the lease was never broken";
    }
}

// A request to stop that comes while the pack list's open waits for a lease ends the run once
// that wait is over: the figure list's open never starts, so no figure list is made, and the
// program is ended by the request. The holder keeps its lease until the request has been sent.
TEST_F(installer_fault_test, stop_during_a_lease_wait_starts_no_later_open) {
    write_file(pack_list(), "a\n");
    fs::remove(figure_list());  // the figure list's open would make it
    int told[2];  // the holder to the test: r once it holds the lease, b once it is being broken
    int go[2];    // the test to the holder: give the lease back
    ASSERT_EQ(::pipe2(told, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    const fs::path leased = pack_list();
    background_program holder(
        [&] {
            sigset_t break_signal;
            sigemptyset(&break_signal);
            sigaddset(&break_signal, SIGIO);
            ::sigprocmask(SIG_BLOCK, &break_signal, nullptr);
            const int fd = ::open(leased.c_str(), O_RDWR | O_CLOEXEC);
            if (fd < 0 || ::fcntl(fd, F_SETLEASE, F_WRLCK) != 0) return 2;
            if (::write(told[1], "r", 1) != 1) return 3;
            const timespec bound{20, 0};
            if (::sigtimedwait(&break_signal, nullptr, &bound) != SIGIO) return 4;
            if (::write(told[1], "b", 1) != 1) return 5;
            pollfd asked{go[0], POLLIN, 0};
            char byte = 0;
            if (::poll(&asked, 1, 20000) != 1 || ::read(go[0], &byte, 1) != 1) return 6;
            ::fcntl(fd, F_SETLEASE, F_UNLCK);
            ::close(fd);
            return 0;
        },
        collection());
    ::close(told[1]);
    ::close(go[0]);
    const auto heard = [&](char expected) {
        pollfd waiting{told[0], POLLIN, 0};
        char byte = 0;
        return ::poll(&waiting, 1, 20000) == 1 && ::read(told[0], &byte, 1) == 1 && byte == expected;
    };
    if (!heard('r')) {
        ::close(told[0]);
        ::close(go[1]);
        const program_end end = holder.wait();
        if (end.exit_status == 2) GTEST_SKIP() << "this file system gives out no leases";
        FAIL() << "the lease holder ended with status " << end.exit_status;
    }
    background_program installer(built_program_command(INSTALLER_PATH), pack_folder());
    const bool waiting = heard('b');  // the installer's open of the pack list waits for the lease
    if (waiting) installer.send(SIGTERM);
    EXPECT_EQ(::write(go[1], "g", 1), 1);
    ::close(told[0]);
    ::close(go[1]);
    const program_end end = installer.wait();
    ASSERT_TRUE(waiting) << "the installer's open never broke the lease";
    EXPECT_FALSE(end.timed_out);
    EXPECT_EQ(end.signal, SIGTERM) << "exit status " << end.exit_status;
    EXPECT_EQ(end.output, "");
    EXPECT_FALSE(fs::exists(figure_list())) << "the figure list's open started after the request to stop";
    EXPECT_EQ(holder.wait().exit_status, 0);
}

// A lock that another process holds on the figure list is waited for while that holder's lines
// grow the file, and the installer's lines follow all of them; a request to stop during the
// wait ends the installer by that request, without a write. The holder locks the byte the
// installer locks, the last offset a file can have, with a lock of its open file, on a tmpfs.
TEST_F(installer_fault_test, a_lock_another_process_holds_is_waited_for_and_a_stop_ends_the_wait) {
    if (!running_as_root()) GTEST_SKIP() << "mounting a tmpfs needs root; this runs as another user";
    const fs::path disk = root_ / "disk";
    fs::create_directories(disk);
    small_disk_.emplace(disk, 1024 * 1024);
    if (!small_disk_->mounted()) GTEST_SKIP() << "this system refuses to mount a tmpfs";
    fs::create_directories(disk / "pack");
    write_file(disk / "pack" / "group21_figures.txt", "a\nb\n");
    struct holder_case {
        const char* name;
        int lines;  // the holder appends one every 20 ms, then lets go
        bool stop;  // the installer is asked to stop while the holder holds the lock
        std::string after;
    };
    std::string held_lines;
    for (int line = 0; line < 40; ++line) held_lines += "held " + std::to_string(line) + "\r\n";
    const std::vector<holder_case> cases = {
        {"a holder that appends 40 lines, then lets go", 40, false, "old\r\n" + held_lines + "a\r\nb\r\n"},
        {"a request to stop while a holder holds the lock", 0, true, "old\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(disk / "figure_list.txt", "old\r\n");
        int ready[2];  // the holder to the test: r once it holds the lock
        int go[2];     // the test to the holder: let go
        ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
        background_program holder(
            [&] {
                const int fd = ::open("figure_list.txt", O_WRONLY | O_APPEND | O_CLOEXEC);
                struct flock lock {};
                lock.l_type = F_WRLCK;
                lock.l_whence = SEEK_SET;
                lock.l_start = 0x7fff'ffff'ffff'ffff;
                lock.l_len = 1;
                if (fd < 0 || ::fcntl(fd, F_OFD_SETLK, &lock) != 0) return 2;
                if (::write(ready[1], "r", 1) != 1) return 3;
                for (int line = 0; line < c.lines; ++line) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    const std::string text = "held " + std::to_string(line) + "\r\n";
                    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return 4;
                }
                if (c.stop) {
                    pollfd asked{go[0], POLLIN, 0};
                    char byte = 0;
                    if (::poll(&asked, 1, 20000) != 1 || ::read(go[0], &byte, 1) != 1) return 5;
                }
                lock.l_type = F_UNLCK;
                ::fcntl(fd, F_OFD_SETLK, &lock);
                ::close(fd);
                return 0;
            },
            disk);
        ::close(ready[1]);
        ::close(go[0]);
        pollfd waiting{ready[0], POLLIN, 0};
        char byte = 0;
        const bool locked = ::poll(&waiting, 1, 20000) == 1 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        if (!locked) {
            ::close(go[1]);
            FAIL() << "the holder ended with status " << holder.wait().exit_status;
        }
        background_program installer(built_program_command(INSTALLER_PATH), disk / "pack");
        if (c.stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            installer.send(SIGTERM);
        }
        const program_end end = installer.wait();
        if (c.stop) {
            EXPECT_EQ(::write(go[1], "g", 1), 1);
        }
        ::close(go[1]);
        EXPECT_FALSE(end.timed_out);
        EXPECT_EQ(end.output, "");
        if (c.stop) {
            EXPECT_EQ(end.signal, SIGTERM) << "exit status " << end.exit_status;
        } else {
            EXPECT_EQ(end.exit_status, 0);
        }
        EXPECT_EQ(read_file(disk / "figure_list.txt"), c.after);
        EXPECT_EQ(holder.wait().exit_status, 0);
    }
}

// Every line goes to the figure list in one write, and each installer holds the figure list's
// lock from its first write to its close, so installers running at once take turns: each
// pack's lines stand together, whole and in order, whatever their length. The figure list's
// last line has no line end: the first installer ends it, and the others, which look at it
// under the lock, find it ended: no empty line.
TEST_F(installer_fault_test, four_installers_at_once_lose_nothing_and_keep_each_pack_in_order) {
    constexpr std::size_t packs = 4;
    constexpr std::size_t lines_per_pack = 5000;
    const std::string old = "old\r\nunended";
    struct concurrency_case {
        const char* name;
        std::vector<std::vector<std::string>> lines;  // one list per pack
    };
    std::vector<concurrency_case> cases = {{"lines of 12 to 126 bytes", {}},
                                           {"lines of 127, 200 and 253 bytes", {}}};
    for (std::size_t p = 0; p < packs; ++p) {
        const std::string name = "pack" + std::to_string(p);
        cases[0].lines.push_back(numbered_lines(name, lines_per_pack, 126));
        cases[1].lines.push_back(numbered_lines(name, lines_per_pack, {127, 200, 253}));
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(figure_list(), old);
        for (std::size_t p = 0; p < packs; ++p) {
            const std::string name = "pack" + std::to_string(p);
            fs::create_directories(pack_folder(name));
            write_file(pack_list(name), joined(c.lines[p], p % 2 == 0 ? "\n" : "\r\n"));
        }

        {
            start_gate gate;
            std::vector<std::unique_ptr<background_program>> installers;
            for (std::size_t p = 0; p < packs; ++p) {
                installers.push_back(std::make_unique<background_program>(
                    built_program_command(INSTALLER_PATH), pack_folder("pack" + std::to_string(p)), &gate));
            }
            gate.open();
            for (auto& installer : installers) {
                const program_end end = installer->wait();
                EXPECT_FALSE(end.timed_out);
                EXPECT_EQ(end.exit_status, 0);
                EXPECT_EQ(end.output, "");
            }
        }

        const std::string file = read_file(figure_list()).value_or("");
        ASSERT_EQ(file.substr(0, old.size()), old);
        ASSERT_EQ(file.substr(old.size(), 2), "\r\n") << "the unended old line was not ended first";

        // Every line after it must be a whole line of one pack, the next one of that pack, or an
        // empty line before the first line of a pack, from an installer that found the old line
        // unended too.
        std::vector<std::size_t> next(packs, 0);
        std::size_t switches = 0;
        std::size_t last_pack = packs;
        std::size_t empty_lines = 0;
        std::size_t at = old.size() + 2;
        while (at < file.size()) {
            const std::size_t line_end = file.find("\r\n", at);
            ASSERT_NE(line_end, std::string::npos) << "the figure list ends inside a line";
            const std::string line = file.substr(at, line_end - at);
            if (line.empty()) {
                ++empty_lines;
                const std::size_t following = file.find("\r\n", line_end + 2);
                ASSERT_NE(following, std::string::npos) << "an empty line at the end";
                const std::string first = file.substr(line_end + 2, following - line_end - 2);
                const std::size_t p = first.size() > 4 ? static_cast<std::size_t>(first[4] - '0') : packs;
                ASSERT_TRUE(p < packs && next[p] == 0)
                    << "an empty line not before a pack's first line, at " << at;
                at = line_end + 2;
                continue;
            }
            const std::size_t p = line.size() > 4 ? static_cast<std::size_t>(line[4] - '0') : packs;
            ASSERT_TRUE(p < packs && next[p] < lines_per_pack && line == c.lines[p][next[p]])
                << "not the next whole line of any pack at byte " << at << ": " << line;
            ++next[p];
            if (p != last_pack) ++switches;
            last_pack = p;
            at = line_end + 2;
        }
        EXPECT_EQ(next, std::vector<std::size_t>(packs, lines_per_pack));
        EXPECT_EQ(empty_lines, 0u) << "an installer found the old line unended after another had ended it";
        EXPECT_EQ(switches, packs) << "the packs' lines interleave: the installers did not take turns";
        std::size_t expected_size = old.size() + 2 + 2 * empty_lines;
        for (const auto& pack : c.lines) expected_size += joined(pack, "\r\n").size();
        EXPECT_EQ(file.size(), expected_size) << "bytes were lost or added";
        RecordProperty(std::string(c.name) + ": switches between packs", static_cast<int>(switches));
        RecordProperty(std::string(c.name) + ": empty lines", static_cast<int>(empty_lines));
    }
}

TEST_F(installer_fault_test, interrupt_part_way_keeps_every_pushed_line_whole) {
    if (!emulator_prefix().empty()) GTEST_SKIP() << "ptrace, which stops the installer here, is not emulated";
    struct interrupt_case {
        const char* name;
        std::vector<std::string> lines;       // whole lines, pushed before the interrupt
        std::string unfinished;               // more that the interrupt keeps from being pushed
        std::string expected;                 // appended before the interrupt
        std::vector<int> signals = {SIGINT};  // sent in this order while the installer stands still
        int ended_by = SIGINT;
    };
    const std::string long_line = fresh_text(300, 9);
    const std::vector<interrupt_case> cases = {
        {"after one line", {"first"}, "unfini", "first\r\n"},
        {"after many lines", numbered_lines("i", 2000, 253), "half a line",
         joined(numbered_lines("i", 2000, 253), "\r\n")},
        {"inside a long line", {"a"}, long_line, "a\r\n" + long_line.substr(0, 254) + "\r\n"},
        // Both wait until the installer goes on; the one it takes first decides how it ends,
        // and the second, held back meanwhile, changes nothing.
        {"SIGINT and SIGTERM both waiting", {"first"}, "unfini", "first\r\n", {SIGINT, SIGTERM}, SIGINT},
    };
    const std::string old = "old\r\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(pack_list(), joined(c.lines, "\n") + c.unfinished);
        write_file(figure_list(), old);
        // The interrupt comes right after the system call that completes the expected lines.
        const program_end end = interrupt_when(
            INSTALLER_PATH, pack_folder(),
            [&] { return fs::file_size(figure_list()) >= old.size() + c.expected.size(); }, c.signals);
        EXPECT_EQ(signal_name(end.signal), signal_name(c.ended_by))
            << "not ended by the request that decides";
        EXPECT_EQ(end.output, "");
        EXPECT_EQ(read_file(figure_list()), old + c.expected);
    }
}

// The names of the requests to stop among `signals`, in a fixed order.
std::string stop_signal_names(const std::vector<int>& signals) {
    std::string names;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        if (std::find(signals.begin(), signals.end(), signal) == signals.end()) continue;
        if (!names.empty()) names += ' ';
        names += signal_name(signal);
    }
    return names;
}

// The signals in one of the masks that /proc/PID/status shows (SigBlk, SigIgn, SigCgt): bit
// n - 1 stands for signal n. Empty when the process or the line is not there.
std::vector<int> signals_in_status(int pid, const std::string& mask) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::vector<int> signals;
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(mask + ":", 0) != 0) continue;
        const std::uint64_t bits = std::stoull(line.substr(mask.size() + 1), nullptr, 16);
        for (int signal = 1; signal <= 64; ++signal) {
            if ((bits >> (signal - 1)) & 1U) signals.push_back(signal);
        }
    }
    return signals;
}

// While the installer runs, the system's own account of it (/proc/PID/status) shows what it
// does with each request to stop: one that its caller left to the default is caught, to be
// held back until the line is whole; one the caller ignored stays ignored, and a blocked one
// stays blocked. The requests sent while a write is held, below, show by their outcome that
// a request was caught; this shows it directly, and for the ignored and blocked ones too. The
// installer is looked at while its create of the figure list is held back, after it has
// readied itself and before it copies.
TEST_F(installer_fault_test, while_it_runs_each_request_to_stop_left_to_default_is_caught_and_no_other) {
    if (!emulator_prefix().empty())
        GTEST_SKIP()
            << "under an emulator, /proc shows the emulator's own signal handling, not the installer's";
    struct choice_case {
        const char* name;
        inherited_signals inherited;
        std::vector<int> caught;
        std::vector<int> ignored;
        std::vector<int> blocked;
    };
    const std::vector<choice_case> cases = {
        {"each left to its default", {}, {SIGINT, SIGTERM, SIGHUP}, {}, {}},
        {"SIGHUP ignored, as nohup does",
         {.ignored = {SIGHUP}, .blocked = {}},
         {SIGINT, SIGTERM},
         {SIGHUP},
         {}},
        {"SIGINT ignored and SIGTERM blocked",
         {.ignored = {SIGINT}, .blocked = {SIGTERM}},
         {SIGTERM, SIGHUP},
         {SIGINT},
         {SIGTERM}},
    };
    const std::string pack = "a\n";
    write_file(pack_list(), pack);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(figure_list());
        held_creates held;
        background_program installer(built_program_command(INSTALLER_PATH), pack_folder(), nullptr,
                                     c.inherited, &held);
        if (!held.take_over_from_child(std::chrono::seconds(20)))
            GTEST_SKIP()
                << "this system does not hold a program's opens for a test (seccomp's user notification)";
        ASSERT_TRUE(held.wait_for_create(std::chrono::seconds(20))) << "the installer created nothing";
        EXPECT_EQ(stop_signal_names(signals_in_status(installer.pid(), "SigCgt")),
                  stop_signal_names(c.caught));
        EXPECT_EQ(stop_signal_names(signals_in_status(installer.pid(), "SigIgn")),
                  stop_signal_names(c.ignored));
        EXPECT_EQ(stop_signal_names(signals_in_status(installer.pid(), "SigBlk")),
                  stop_signal_names(c.blocked));
        held.let_it_run();
        const program_end end = installer.wait();
        EXPECT_FALSE(end.timed_out);
        EXPECT_EQ(end.exit_status, 0);
        EXPECT_EQ(end.output, "");
        EXPECT_EQ(read_file(figure_list()), "a\r\n");
    }
}

// A request to stop (SIGINT, SIGTERM, SIGHUP) is acted on between two lines only. Here it
// comes while the installer's write of a chosen line stands still (held_writes): the signal
// cancels that write, the handler records the request, and the write is made again and
// completes; the run then ends by the signal before the next line. So the figure list holds
// its old content and exactly the lines up to the held one, each whole, and nothing is written
// after it. A second request while the write is made again cancels that one too, and changes
// nothing more; only there would a run that gives up a write on EINTR lose the line, since
// the appender tries a failed line once more as it closes. A line of exactly 254 bytes gives a
// piece and an empty piece, whose line end is a write of its own.
//
// Where no write can be held (an emulator passes no seccomp filter on, an old kernel has
// none), each request comes instead once the figure list has grown, at a moment the test does
// not choose: whenever it comes, the run ends by the signal with whole lines only, or ends
// normally with every line. Were a signal to end the process during a write, the system could
// cut that write short at a page boundary of the file; lines of 127 to 253 bytes cross such
// boundaries all the time.
TEST_F(installer_fault_test, request_to_stop_while_a_line_is_written_ends_the_run_right_after_that_line) {
    struct held_case {
        const char* name;
        std::string old;
        std::vector<std::string> lines;
        int held;          // the write that stands still when the request comes, from 1
        int requests = 1;  // sent while it stands still, each once it is made again
    };
    const std::string old = "old\r\n";
    const std::string old_of_512 = fresh_text(510, 5) + "\r\n";
    const std::vector<std::string> mixed = numbered_lines("m", 5, {127, 200, 253, 163, 241});
    // Its writes: 254 bytes, the empty piece, 252 bytes, 254 bytes, the empty piece, 252 bytes.
    const std::vector<std::string> long_and_short = numbered_lines("s", 4, {254, 252});
    const std::vector<held_case> cases = {
        {"the first line's write", old, mixed, 1},
        {"a middle line's write", old, mixed, 3},
        {"the last line's write", old, mixed, 5},
        {"the empty piece's line end after a 254-byte line", old_of_512, long_and_short, 5},
        {"a middle line's write, asked twice", old, mixed, 3, 2},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> writes = line_writes(c.lines);
        std::string expected = c.old;
        for (int w = 0; w < c.held; ++w) expected += writes[static_cast<std::size_t>(w)];
        write_file(pack_list(), joined(c.lines, "\n"));
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(std::string(c.name) + ", " + signal_name(signal));
            write_file(figure_list(), c.old);
            held_writes held;
            background_program installer(built_program_command(INSTALLER_PATH), pack_folder(), nullptr, {},
                                         &held);
            if (!held.take_over_from_child(std::chrono::seconds(20))) {
                installer.wait();
                stop_once_the_figure_list_grows_leaves_whole_lines_only();
                return;
            }
            const bool held_it = held.hold_write(installer.pid(), c.held, std::chrono::seconds(20));
            EXPECT_TRUE(held_it) << "the installer made fewer writes";
            for (int request = 1; held_it && request <= c.requests; ++request) {
                installer.send(signal);
                if (!held.wait_for_it_again(installer.pid(), std::chrono::seconds(20))) {
                    ADD_FAILURE() << "request " << request << ": the held write was not made again";
                    break;
                }
            }
            const int later_writes = held.let_all_run_until_ended(installer.pid(), std::chrono::seconds(20));
            const program_end end = installer.wait();
            EXPECT_FALSE(end.timed_out);
            EXPECT_EQ(signal_name(end.signal), signal_name(signal)) << "not ended by the request";
            EXPECT_EQ(end.output, "");
            EXPECT_EQ(later_writes, 0) << "written after the request to stop";
            EXPECT_EQ(read_file(figure_list()), expected)
                << "not the old content and exactly the lines up to the held one, each whole";
        }
    }
}

// What the caller chose for a signal stays chosen: one that was ignored when the installer
// started (as nohup does with SIGHUP, and a shell with SIGINT for a job in the background) or
// blocked does not stop it. It installs the whole pack and exits 0.
TEST_F(installer_fault_test, request_to_stop_ignored_or_blocked_at_start_changes_nothing) {
    const std::string old = "old\r\n";
    const std::vector<std::string> lines = numbered_lines("n", 20000, 253);
    write_file(pack_list(), joined(lines, "\n"));
    struct choice_case {
        const char* name;
        int signal;
        inherited_signals inherited;
    };
    const std::vector<choice_case> cases = {
        {"SIGHUP ignored", SIGHUP, {.ignored = {SIGHUP}, .blocked = {}}},
        {"SIGINT ignored", SIGINT, {.ignored = {SIGINT}, .blocked = {}}},
        {"SIGTERM blocked", SIGTERM, {.ignored = {}, .blocked = {SIGTERM}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(figure_list(), old);
        background_program installer(built_program_command(INSTALLER_PATH), pack_folder(), nullptr,
                                     c.inherited);
        wait_for_growth_past(old.size());
        installer.send(c.signal);
        const program_end end = installer.wait();
        EXPECT_FALSE(end.timed_out);
        EXPECT_EQ(end.signal, 0);
        EXPECT_EQ(end.exit_status, 0);
        EXPECT_EQ(end.output, "");
        const std::string file = read_file(figure_list()).value_or("<missing>");
        EXPECT_TRUE(file == old + joined(lines, "\r\n"))
            << "the pack was not installed whole: " << file.size() << " bytes in the figure list";
    }
}

}  // namespace
