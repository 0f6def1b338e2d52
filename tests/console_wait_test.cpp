// Whether the pack check waits for Enter before it ends, from what its console tells: the
// decision of the check's own platform questions, over every answer a console can give.
#include <gtest/gtest.h>

#include <vector>

#include "check_platform.h"

namespace {

using support_pack_check::check_platform::console_company;
using support_pack_check::check_platform::waits_for_enter;

TEST(console_wait_test, waits_only_alone_on_a_console_it_reads_from) {
    struct wait_case {
        const char* name;
        console_company console;
        bool waits;
    };
    const std::vector<wait_case> cases = {
        {"double-clicked in Explorer: a console of its own", {.programs = 1, .input_is_console = true}, true},
        {"from a Command Prompt or PowerShell, which shares it",
         {.programs = 2, .input_is_console = true},
         false},
        {"from a script: its shell and more programs share it",
         {.programs = 3, .input_is_console = true},
         false},
        {"alone on its console, its input redirected", {.programs = 1, .input_is_console = false}, false},
        {"no console", {.programs = 0, .input_is_console = false}, false},
        {"a console that gives no count", {.programs = 0, .input_is_console = true}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(waits_for_enter(c.console), c.waits) << c.name;
}

}  // namespace
