// What an ended install leaves on the disk: the figure list is flushed once, after its last
// write and before its close, and the pack list never, as the system calls of the built
// program show under ptrace.
#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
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
        EXPECT_EQ(flushes, 1) << "a flush of another file, or more than one";
    }
}

}  // namespace
