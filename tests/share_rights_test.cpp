// The pack check on a share whose server alone decides who may write: the client's own "yes"
// is not told as the answer, its "no" is. Run against the fake platform, whose world can stand
// on such a share; the real share is the network shares stage's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_platform.h"
#include "pack_check.h"

namespace {

class captured final : public support_pack_check::output {
   public:
    void write(const char* bytes, std::size_t size) override { text.append(bytes, size); }
    std::string text;
};

struct check_result {
    std::string report;  // less its first line (the figure list's full path)
    int exit_status = -1;
};

check_result check() {
    captured out;
    captured err;
    const char* const argv[] = {"support_pack_check", nullptr};
    const int status = support_pack_check::run_check(1, argv, out, err);
    const std::size_t first_line_end = out.text.find('\n');
    return {first_line_end == std::string::npos ? out.text : out.text.substr(first_line_end + 1), status};
}

constexpr const char* servers_call =
    "figure list: whether you may append to it is for the share's server to decide, which the check cannot "
    "ask without writing: an install may append nothing\n";

TEST(share_rights_test, the_check_claims_no_right_to_append_that_only_the_server_can_grant) {
    struct share_case {
        const char* name;
        bool on_share;
        const char* figures;  // nullptr: no figure list
        bool writable;        // as the client's modes show it
        std::string report;
        int status;
    };
    const std::vector<share_case> cases = {
        {"a whole list on a local disk", false, "old\r\n", true,
         "figure list: a regular file you may append to, ending with a line end\n"
         "an install appends 1 line\n",
         0},
        {"a whole list on a share", true, "old\r\n", true,
         std::string("figure list: a regular file on a share, ending with a line end\n") + servers_call +
             "an install appends 1 line\n",
         2},
        {"a cut list on a share", true, "old", true,
         std::string("figure list: a regular file on a share, but its last line has no line end: an install "
                     "ends it with CR LF before the pack's first line\n") +
             servers_call + "an install appends 1 line\n",
         2},
        {"an empty list on a share", true, "", true,
         std::string("figure list: a regular file on a share, empty\n") + servers_call +
             "an install appends 1 line\n",
         2},
        {"a missing list on a share", true, nullptr, true,
         "figure list: missing, in a folder on a share: whether an install may make it there is for the "
         "share's server to decide, which the check cannot ask without writing\n"
         "an install appends 1 line\n",
         2},
        // The client refuses before the server is asked: that answer holds.
        {"a list the client's modes keep from writing, on a share", true, "old\r\n", false,
         "figure list: you may not append to it: an install appends nothing\n"
         "an install appends 0 lines\n",
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_platform::reset();
        fake_platform::the_world().rights_on_server = c.on_share;
        fake_platform::the_world().files["group21_figures.txt"].bytes = "a\n";
        if (c.figures != nullptr) {
            fake_platform::fake_file& list = fake_platform::the_world().files["../figure_list.txt"];
            list.bytes = c.figures;
            list.writable = c.writable;
        }
        const check_result result = check();
        EXPECT_EQ(result.report, c.report);
        EXPECT_EQ(result.exit_status, c.status);
    }
}

}  // namespace
