// What an ended install leaves on the disk: the figure list is flushed once, after its last
// write and before its close, and the pack list never, as the system calls of the built
// program show under ptrace; a figure list the install made has its folder flushed too, as
// strace shows with the path of every descriptor flushed.
#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "posix_process.h"
#include "run_program.h"
#include "temp_folder.h"
#include "traced_program.h"

namespace {

namespace fs = std::filesystem;

bool is_flush(long number) {
    return number == SYS_fdatasync || number == SYS_fsync
#ifdef SYS_sync_file_range
           || number == SYS_sync_file_range
#endif
        ;
}

// The calls of one run on the descriptor `fd` from its first write on, each by a letter: w a
// write, f a flush, c a close; others are left out. (Before that write, the number may have
// named another file.)
std::string calls_on(const std::vector<traced_call>& calls, std::uint64_t fd) {
    std::string letters;
    for (const auto& call : calls) {
        if (call.first_argument != fd) continue;
        if (letters.empty() && call.number != SYS_write) continue;
        if (call.number == SYS_write || call.number == SYS_writev || call.number == SYS_pwrite64) {
            letters += 'w';
        } else if (is_flush(call.number)) {
            letters += 'f';
        } else if (call.number == SYS_close) {
            letters += 'c';
        }
    }
    return letters;
}

TEST(durability_test, figure_list_is_flushed_once_after_its_last_write_and_before_its_close) {
    if (!emulator_prefix().empty())
        GTEST_SKIP() << "ptrace, which watches the installer here, is not emulated";
    struct durability_case {
        const char* name;
        std::string pack_list;
        bool figure_list_exists;
        const char* calls;  // on the figure list's descriptor, from its first write on
    };
    const std::string long_line(700, 'x');
    const durability_case cases[] = {
        {"three lines, a new figure list", "a\nb\r\nc\n", false, "wwwfc"},
        {"a line over two pieces, an old figure list", long_line + "\n", true, "wwwfc"},
        {"an empty pack list: nothing written, nothing flushed", "", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_folder collection("durability_test");
        const fs::path pack = collection.path() / "pack";
        fs::create_directory(pack);
        write_file(pack / "group21_figures.txt", c.pack_list);
        if (c.figure_list_exists) write_file(collection.path() / "figure_list.txt", "old\r\n");
        program_end end;
        const std::vector<traced_call> calls = calls_of(INSTALLER_PATH, pack, end);
        ASSERT_EQ(end.exit_status, 0) << end.output;
        // The figure list is the one file the installer writes to.
        std::int64_t figure_list_fd = -1;
        int flushes = 0;
        for (const auto& call : calls) {
            if (call.number == SYS_write && figure_list_fd < 0)
                figure_list_fd = static_cast<std::int64_t>(call.first_argument);
            if (is_flush(call.number)) ++flushes;
        }
        if (*c.calls == '\0') {
            EXPECT_EQ(figure_list_fd, -1);
            EXPECT_EQ(flushes, 0);
            continue;
        }
        ASSERT_GE(figure_list_fd, 0) << "nothing was written";
        EXPECT_EQ(calls_on(calls, static_cast<std::uint64_t>(figure_list_fd)), c.calls);
        // A new figure list's folder is flushed too (the test below).
        EXPECT_EQ(flushes, c.figure_list_exists ? 1 : 2) << "a flush of another file, or more than one";
    }
}

// The flushes of a run of the installer in `pack` under strace, one a line: the call and the
// path of the descriptor it flushed ("fdatasync /tmp/x/figure_list.txt"). Empty with `ran`
// false when strace could not run it. The leak check of a build with AddressSanitizer cannot
// run under ptrace, so it is turned off for the traced program, as calls_of does.
std::vector<std::string> flushes_under_strace(const fs::path& strace, const fs::path& pack, bool& ran) {
    const fs::path log = pack.parent_path() / "strace.log";
    const program_result result =
        run_program({strace.string(), "-qq", "-y", "-e", "trace=fsync,fdatasync,sync_file_range", "-E",
                     "LSAN_OPTIONS=detect_leaks=0", "-o", log.string(), INSTALLER_PATH},
                    pack);
    ran = result.exit_status == 0 && fs::exists(log);
    std::vector<std::string> flushes;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        // fdatasync(3</tmp/x/figure_list.txt>) = 0
        const std::size_t open_paren = line.find('(');
        const std::size_t from = line.find('<');
        const std::size_t to = line.find(">)");
        if (open_paren == std::string::npos || from == std::string::npos || to == std::string::npos) {
            flushes.push_back(line);
            continue;
        }
        flushes.push_back(line.substr(0, open_paren) + " " + line.substr(from + 1, to - from - 1));
    }
    fs::remove(log);
    return flushes;
}

// A figure list that the install made has a new name in its folder, which a power cut could
// take with every line: the folder is flushed too (fsync), once, after the file's data. The
// folder is the one the file was made in, at the end of a symbolic link another one. A figure
// list that was there before has no folder flushed.
TEST(durability_test, made_figure_list_has_its_folder_flushed_once_after_its_data) {
    if (!emulator_prefix().empty())
        GTEST_SKIP() << "strace, which watches the installer here, is not emulated";
    fs::path strace;
    for (const char* candidate : {"/usr/bin/strace", "/bin/strace"}) {
        if (fs::exists(candidate)) strace = candidate;
    }
    if (strace.empty()) GTEST_SKIP() << "no strace (apt-get install strace)";
    enum class layout { made_here, made_at_a_link_s_end, there_before, made_with_nothing_to_write };
    struct folder_case {
        const char* name;
        layout figure_list;
        // The flushes, in order: "fdatasync FILE" or "fsync FOLDER", each a path in the
        // collection (C).
        std::vector<std::string> flushes;
    };
    const folder_case cases[] = {
        {"made in the collection", layout::made_here, {"fdatasync C/figure_list.txt", "fsync C"}},
        {"made at the end of a link, in another folder",
         layout::made_at_a_link_s_end,
         {"fdatasync C/elsewhere/figures.txt", "fsync C/elsewhere"}},
        {"there before", layout::there_before, {"fdatasync C/figure_list.txt"}},
        {"made, with no line to write", layout::made_with_nothing_to_write, {"fsync C"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_folder root("durability_test");
        const fs::path collection = fs::canonical(root.path());
        const fs::path pack = collection / "pack";
        fs::create_directory(pack);
        write_file(pack / "group21_figures.txt",
                   c.figure_list == layout::made_with_nothing_to_write ? "" : "a\n");
        if (c.figure_list == layout::there_before) write_file(collection / "figure_list.txt", "old\r\n");
        if (c.figure_list == layout::made_at_a_link_s_end) {
            fs::create_directory(collection / "elsewhere");
            fs::create_symlink("elsewhere/figures.txt", collection / "figure_list.txt");
        }
        bool ran = false;
        std::vector<std::string> flushes = flushes_under_strace(strace, pack, ran);
        if (!ran) GTEST_SKIP() << "strace cannot trace here (ptrace refused)";
        for (auto& flush : flushes) {
            const std::size_t at = flush.find(collection.string());
            if (at != std::string::npos)
                flush = flush.substr(0, at) + "C" + flush.substr(at + collection.string().size());
        }
        EXPECT_EQ(flushes, c.flushes);
        const fs::path made = c.figure_list == layout::made_at_a_link_s_end
                                  ? collection / "elsewhere/figures.txt"
                                  : collection / "figure_list.txt";
        EXPECT_EQ(read_file(made), c.figure_list == layout::there_before                 ? "old\r\na\r\n"
                                   : c.figure_list == layout::made_with_nothing_to_write ? ""
                                                                                         : "a\r\n");
    }
}

}  // namespace
