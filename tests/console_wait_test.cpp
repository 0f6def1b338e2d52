// Whether the pack check waits for Enter before it ends, from what its console tells: the
// decision of the check's own platform questions, over every answer a console can give.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "check_platform.h"

namespace {

using support_pack_check::check_platform::console_company;
using support_pack_check::check_platform::waits_for_enter;

// Takes the decision as a plain function of a console_company value, so no real console is opened
// and the result doesn't depend on how the tests are started.
TEST(console_wait_test, waits_only_alone_on_a_console_it_reads_from) {
    struct wait_case {
        const char* name;
        console_company console;
        bool waits;
    };
    constexpr bool in = true;
    // The three flags are all bool, so two of them swapped here or in a row would still compile;
    // keep the order programs, input, output, errors.
    const auto console = [](std::uint32_t programs, bool input, bool output, bool errors) {
        return console_company{programs, input, output, errors};
    };
    // Only the first row expects a wait: a count of exactly 1 with all three flags true. The last
    // row has the same flags but a count of 0, so a condition of "fewer than 2" would fail there.
    const std::vector<wait_case> cases = {
        {"double-clicked in Explorer: a console of its own", console(1, in, true, true), true},
        {"from a Command Prompt or PowerShell, which shares it", console(2, in, true, true), false},
        {"from a script: its shell and more programs share it", console(3, in, true, true), false},
        {"alone on its console, its input redirected", console(1, false, true, true), false},
        {"alone on its console, its output sent to a file or a pipe", console(1, in, false, true), false},
        {"alone on its console, its errors sent to a file or a pipe", console(1, in, true, false), false},
        {"alone on its console, both sent to files", console(1, in, false, false), false},
        {"no console", console(0, false, false, false), false},
        {"a console that gives no count", console(0, in, true, true), false},
    };
    // EXPECT_EQ carries on after a mismatch, so one run reports every wrong row, each by its name.
    for (const auto& c : cases) EXPECT_EQ(waits_for_enter(c.console), c.waits) << c.name;
}

}  // namespace
