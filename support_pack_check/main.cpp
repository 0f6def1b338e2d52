// support_pack_check: tells a pack maker what support_pack_installer would do with a pack,
// and writes nothing anywhere. Its report goes to standard output, or with --show to standard
// error while standard output takes exactly the bytes an install would append. Both are text
// as the platform writes it (on Windows lines end with CR LF), but for the bytes of --show.
#include <cstddef>
#include <cstdio>

#include "check_platform.h"
#include "messages.h"
#include "pack_check.h"

namespace {

class standard_output final : public support_pack_check::output {
   public:
    void write(const char* bytes, std::size_t size) override {
        if (size > 0) std::fwrite(bytes, 1, size, stdout);
    }
};

// What goes to standard error follows everything written to standard output before it, also
// where both lead to one file.
class standard_error final : public support_pack_check::output {
   public:
    void write(const char* bytes, std::size_t size) override {
        std::fflush(stdout);
        if (size > 0) std::fwrite(bytes, 1, size, stderr);
    }
};

}  // namespace

int main(int argc, char** argv) {
    standard_output out;
    standard_error err;
    int status = support_pack_check::run_check(argc, argv, out, err);
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::fputs(support_pack_check::messages::output_failed, stderr);
        status = support_pack_check::nothing_or_unknown;
    }
    // Started from Explorer, the check has a console of its own, which closes when it ends:
    // the report stays until Enter.
    if (support_pack_check::check_platform::wait_for_enter_before_ending()) {
        std::fputs(support_pack_check::messages::press_enter, stderr);
        for (int c = std::getchar(); c != EOF && c != '\n';) c = std::getchar();
    }
    return status;
}
