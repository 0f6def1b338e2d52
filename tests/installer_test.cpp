// The built program run in temporary collections: a collection folder with the figure list
// and a pack folder below it, compared byte for byte after each run.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "run_program.h"
#include "sparse_file.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

std::string repeat(std::size_t count, char byte = 'x') { return std::string(count, byte); }

class installer_test : public ::testing::Test {
   protected:
    void SetUp() override { fs::create_directories(pack_folder()); }

    fs::path pack_folder() const { return collection_ / "pack"; }
    fs::path pack_list() const { return pack_folder() / "group21_figures.txt"; }
    fs::path figure_list() const { return collection_ / "figure_list.txt"; }

    // Runs the installer in the pack folder; it must exit 0 and print nothing.
    void install(const std::vector<std::string>& arguments = {}) {
        const program_result result =
            run_program(built_program_command(INSTALLER_PATH, arguments), pack_folder());
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.output, "");
    }

    temp_folder folder_{"support_pack_installer_test"};
    const fs::path collection_ = folder_.path();
};

TEST_F(installer_test, appends_the_pack_list_to_the_figure_list) {
    struct install_case {
        const char* name;
        std::optional<std::string> pack;     // nullopt: no pack list
        std::optional<std::string> figures;  // nullopt: no figure list before the run
        std::string expected;
    };
    const std::vector<install_case> cases = {
        {"lines ended by LF", "a\nb\nc\n", std::nullopt, "a\r\nb\r\nc\r\n"},
        {"lines ended by CR LF", "a\r\nb\r\nc\r\n", "", "a\r\nb\r\nc\r\n"},
        {"last line without LF", "a\nb", std::nullopt, "a\r\nb\r\n"},
        {"empty line inside", "a\n\nb\n", std::nullopt, "a\r\n\r\nb\r\n"},
        {"empty pack list", "", std::nullopt, ""},
        {"missing pack list, missing figure list", std::nullopt, std::nullopt, ""},
        {"missing pack list, figure list kept", std::nullopt, "old\r\n", "old\r\n"},
        {"figure list without a final line end", "a\n", "old", "old\r\na\r\n"},
        {"figure list ending with a lone CR", "a\n", "old\r", "old\r\na\r\n"},
        {"figure list ending with a bare LF", "a\n", "old\n", "old\na\r\n"},
        {"figure list ending with zero bytes", "a\n", std::string("old\0\0", 5),
         std::string("old\0\0\r\na\r\n", 10)},
        {"figure list without a final line end, nothing to append", "", "old", "old"},
        {"figure list without a final line end, a pack list that begins with 0x1A",
         "\x1a"
         "a\n",
         "old", "old"},
        {"figure list without a final line end, no pack list", std::nullopt, "old", "old"},
        {"existing figure list ending in 0x1A", "a\n", "old\r\n\x1a",
         "old\r\n\x1a"
         "\r\na\r\n"},
        {"253 bytes", repeat(253) + "\n", std::nullopt, repeat(253) + "\r\n"},
        {"254 bytes", repeat(254) + "\n", std::nullopt, repeat(254) + "\r\n\r\n"},
        {"255 bytes", repeat(255) + "\r\n", std::nullopt, repeat(254) + "\r\nx\r\n"},
        {"600 bytes", repeat(600) + "\n", std::nullopt,
         repeat(254) + "\r\n" + repeat(254) + "\r\n" + repeat(92) + "\r\n"},
        {"254 bytes as the last line", repeat(254), std::nullopt, repeat(254) + "\r\n"},
        {"0x1A ends the pack list",
         "a\nbc\x1a"
         "de\nf\n",
         std::nullopt, "a\r\nbc\r\n"},
        {"zero bytes cut a line", std::string("ab\0cd\n\0z\nok\n", 12), std::nullopt, "ab\r\n\r\nok\r\n"},
        {"CR bytes dropped", "a\rb\r\r\n\r", std::nullopt, "ab\r\n"},
        // A UTF-8 byte-order mark is no part of the first line; a pack list in UTF-16 is refused
        // whole, as one that cannot be opened, and the figure list is made all the same.
        {"UTF-8 mark dropped",
         "\xef\xbb\xbf"
         "Caf\xc3\xa9 No\xc3\xabl\r\nZo\xc3\xab\r\n",
         "old\r\n", "old\r\nCaf\xc3\xa9 No\xc3\xabl\r\nZo\xc3\xab\r\n"},
        {"UTF-8 mark alone", "\xef\xbb\xbf", std::nullopt, ""},
        {"UTF-8 mark on the second line kept",
         "a\n\xef\xbb\xbf"
         "b\n",
         std::nullopt,
         "a\r\n\xef\xbb\xbf"
         "b\r\n"},
        {"UTF-16 LE refused",
         std::string("\xff\xfe"
                     "C\0a\0f\0\xe9\0\r\0\n\0Z\0o\0\xeb\0\r\0\n\0",
                     22),
         "old\r\n", "old\r\n"},
        {"UTF-16 BE refused", std::string("\xfe\xff\0C\0a\0f\0\xe9\0\r\0\n", 14), std::nullopt, ""},
        {"UTF-16 mark alone refused", "\xff\xfe", "old", "old"},
        // A figure list in UTF-16 takes no line of eight-bit bytes: it is left byte for byte.
        {"figure list in UTF-16 LE left as it is", "a\n", std::string("\xff\xfeo\0l\0d\0", 8),
         std::string("\xff\xfeo\0l\0d\0", 8)},
        {"figure list in UTF-16 BE left as it is", "a\n", std::string("\xfe\xff\0o\0l\0d\0\r\0\n", 12),
         std::string("\xfe\xff\0o\0l\0d\0\r\0\n", 12)},
        {"figure list of a UTF-16 mark alone left as it is", "a\n", "\xff\xfe", "\xff\xfe"},
        {"figure list whose first byte alone is as a UTF-16 mark's", "a\n", "\xff", "\xff\r\na\r\n"},
        {"figure list with a UTF-8 mark", "a\n", "\xef\xbb\xbfold\r\n", "\xef\xbb\xbfold\r\na\r\n"},
        // The last CR ends the second block, "d\r", whose buffer still holds the first block's
        // LF right after it: that stale byte is neither data nor a line end.
        {"CR last in a short block after a full one", "ab\n" + repeat(509, 'c') + "d\r", std::nullopt,
         "ab\r\n" + repeat(254, 'c') + "\r\n" + repeat(254, 'c') + "\r\ncd\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(pack_list());
        fs::remove(figure_list());
        if (c.pack) write_file(pack_list(), *c.pack);
        if (c.figures) write_file(figure_list(), *c.figures);
        install();
        EXPECT_EQ(read_file(figure_list()), c.expected);
        if (c.pack) {
            EXPECT_EQ(read_file(pack_list()), *c.pack);  // never changed
        }
    }
}

TEST_F(installer_test, runs_again_append_again_and_arguments_change_nothing) {
    write_file(pack_list(), "a\r\nb\r\n");
    install();
    install({"--help", "x", ""});
    EXPECT_EQ(read_file(figure_list()), "a\r\nb\r\na\r\nb\r\n");
}

TEST_F(installer_test, pack_list_that_is_a_folder_appends_nothing) {
    fs::create_directory(pack_list());
    install();
    EXPECT_EQ(read_file(figure_list()), "");
}

TEST_F(installer_test, figure_list_that_is_a_folder_changes_nothing) {
    write_file(pack_list(), "a\n");
    fs::create_directory(figure_list());
    install();
    EXPECT_TRUE(fs::is_directory(figure_list()));
    EXPECT_TRUE(fs::is_empty(figure_list()));
    EXPECT_EQ(read_file(pack_list()), "a\n");
}

// Sizes and offsets are 64-bit on every build, 32-bit ones included: the pack's lines land at
// the very end of a figure list past 4 GiB, and of one that the install takes past 2 or 4 GiB
// (its first line straddles the boundary), and the last byte of such a list is read where it
// is: its cut last line is ended first, and a whole one is not, though the hole that a read at
// the offset's low half would find reads as a zero byte, which owes a line end.
TEST_F(installer_test, figure_lists_past_2_and_4_gib_get_the_lines_at_their_very_end) {
    write_file(pack_list(), "first\nsecond\n");
    struct large_case {
        const char* name;
        std::uint64_t size;  // of the figure list before the run
        std::string tail;    // its last bytes
        std::string appended;
    };
    const std::vector<large_case> cases = {
        {"just under 2 GiB, taken past it", 2 * gib - 4, "old", "\r\nfirst\r\nsecond\r\n"},
        {"just under 4 GiB, taken past it", 4 * gib - 4, "old", "\r\nfirst\r\nsecond\r\n"},
        {"5 GiB", 5 * gib, "old", "\r\nfirst\r\nsecond\r\n"},
        {"5 GiB, its last line whole", 5 * gib, "old\r\n", "first\r\nsecond\r\n"},
        {"5 GiB, its last line ended by a lone CR", 5 * gib, "old\r", "\nfirst\r\nsecond\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(make_sparse_file(figure_list(), c.size, c.tail));
        install();
        EXPECT_EQ(fs::file_size(figure_list()), c.size + c.appended.size());
        EXPECT_EQ(read_from(figure_list(), c.size - c.tail.size()), c.tail + c.appended);
    }
}

TEST_F(installer_test, both_paths_resolve_against_the_current_folder) {
    const fs::path lone = collection_ / "pack" / "inner";
    fs::create_directory(lone);
    write_file(lone / "group21_figures.txt", "a\n");
    const program_result result = run_program(built_program_command(INSTALLER_PATH), lone);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(read_file(pack_folder() / "figure_list.txt"), "a\r\n");
    EXPECT_FALSE(fs::exists(figure_list()));
}

}  // namespace
