// The built pack checker where a POSIX system sets its limits: a standard output that takes
// no byte, an address space too small for a report held whole, a folder its user may not
// enter.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "posix_process.h"
#include "run_program.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

class pack_check_posix_test : public ::testing::Test {
   protected:
    void SetUp() override { fs::create_directories(pack_folder()); }

    fs::path pack_folder() const { return collection_ / "pack"; }
    fs::path pack_list() const { return pack_folder() / "group21_figures.txt"; }
    fs::path figure_list() const { return collection_ / "figure_list.txt"; }

    // Runs the checker in the pack folder through the shell, which first does `set_up`.
    static program_result check_after(const std::string& set_up, const std::vector<std::string>& arguments,
                                      const fs::path& folder) {
        std::vector<std::string> command = {"/bin/sh", "-c", set_up + " && exec \"$@\"", "sh"};
        for (const auto& word : built_program_command(CHECKER_PATH, arguments)) command.push_back(word);
        const program_result result = run_program(command, folder);
        EXPECT_FALSE(result.timed_out);
        return result;
    }

    temp_folder folder_{"pack_check_posix_test"};
    const fs::path collection_ = folder_.path();
};

TEST_F(pack_check_posix_test, standard_output_that_takes_no_byte_makes_the_status_2) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "this system has no /dev/full";
    struct output_case {
        const char* name;
        std::vector<std::string> arguments;
        std::string pack;
        std::string output;  // standard error: the report, with --show, then the failure
    };
    const std::string failed = "support_pack_check: standard output could not be written\n";
    const std::vector<output_case> cases = {
        {"the report, every line as written", {}, "a\n", failed},
        {"the report, a line changed", {}, "a\rb\n", failed},
        {"--show, every line as written",
         {"--show"},
         "a\n",
         "figure list: missing; an install creates it\nan install appends 1 line\n" + failed},
        {"--show, a line changed",
         {"--show"},
         "a\rb\n",
         "figure list: missing; an install creates it\n"
         "group21_figures.txt:1: a CR alone between lines (old Mac line ends): an install drops it, and 2 "
         "lines of the file become one line\n"
         "an install appends 1 line\n" +
             failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(pack_list(), c.pack);
        const program_result result = check_after("exec >/dev/full", c.arguments, pack_folder());
        // The first line, the figure list's full path, is left out.
        const std::size_t first_end = result.output.find('\n');
        const std::string rest = c.arguments.empty() || first_end == std::string::npos
                                     ? result.output
                                     : result.output.substr(first_end + 1);
        EXPECT_EQ(rest, c.output);
        EXPECT_EQ(result.exit_status, 2);
    }
}

// With every line asked for, a report held whole until its end would need far more than the
// limit here: each finding is written as it is found, so the report comes out whole, from its
// first finding to its last line. Summed up, the same report fits on a screen, and the check
// runs on a stack of 64 KiB with a figure list that holds the pack already.
TEST_F(pack_check_posix_test, report_of_many_findings_comes_out_whole_in_a_small_address_space) {
    if (!emulator_prefix().empty()) GTEST_SKIP() << "the limit would bind the emulator";
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit";
#endif
    constexpr int lines = 600000;  // a finding each: about 46 MB of report
    std::string pack;
    for (int i = 0; i < lines; ++i) pack += "\xff\n";
    write_file(pack_list(), pack);

    const program_result result = check_after("ulimit -v 32768", {"--all"}, pack_folder());
    std::string expected = "figure list: " + (fs::canonical(collection_) / "figure_list.txt").string() +
                           "\nfigure list: missing; an install creates it\n";
    expected +=
        "group21_figures.txt:1: bytes that are not UTF-8, going into the figure list that an install makes: "
        "it "
        "is then not UTF-8, and packs in UTF-8 put a second encoding into it; save the pack list as UTF-8\n";
    for (int i = 2; i <= lines; ++i) {
        expected += "group21_figures.txt:" + std::to_string(i) +
                    ": bytes that are not UTF-8: installed as they are\n";
    }
    expected += "an install appends 600000 lines\n";
    EXPECT_TRUE(result.output == expected) << "the report, of " << result.output.size() << " bytes, begins\n"
                                           << result.output.substr(0, 400);
    EXPECT_EQ(result.exit_status, 1);

    std::string figures;
    for (int i = 0; i < lines; ++i) figures += "\xff\r\n";
    write_file(figure_list(), figures);
    const program_result summed = check_after("ulimit -s 64", {}, pack_folder());
    EXPECT_EQ(
        summed.output,
        "figure list: " + (fs::canonical(collection_) / "figure_list.txt").string() +
            "\nfigure list: a regular file you may append to, ending with a line end\n"
            "figure list: it holds the 600000 lines an install appends already, as its lines 1 to 600000: "
            "an install adds them again\n"
            "group21_figures.txt:1: bytes that are not UTF-8: installed as they are\n"
            "group21_figures.txt:2: bytes that are not UTF-8: installed as they are\n"
            "group21_figures.txt:3: bytes that are not UTF-8: installed as they are\n"
            "group21_figures.txt: 599997 more lines with bytes that are not UTF-8, the last of them line "
            "600000 (--all lists each)\n"
            "an install appends 600000 lines\n");
    EXPECT_EQ(summed.exit_status, 1);
}

// Root enters any folder, so as root this runs as an unprivileged user.
TEST_F(pack_check_posix_test, folder_the_user_may_not_enter_is_told_so) {
    std::vector<std::string> command = built_program_command(CHECKER_PATH, {"locked"});
    if (running_as_root()) {
        const fs::path setpriv = find_setpriv();
        if (setpriv.empty()) GTEST_SKIP() << "setpriv is missing (package util-linux)";
        fs::permissions(collection_, fs::perms::all);
        command = as_nobody(
            setpriv, built_program_command(copy_runnable_by_anyone(CHECKER_PATH, collection_), {"locked"}));
    }
    fs::create_directory(collection_ / "locked");
    fs::permissions(collection_ / "locked", fs::perms::none);
    const program_result result = run_program(command, collection_);
    fs::permissions(collection_ / "locked", fs::perms::owner_all);
    EXPECT_EQ(result.output, "support_pack_check: cannot enter the folder locked: you may not enter it\n");
    EXPECT_EQ(result.exit_status, 2);
}

}  // namespace
