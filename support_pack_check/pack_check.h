// The pack check: what support_pack_installer would do in the current folder, told without
// writing anything. The pack list is read through the installer's own line reader, opened by
// the same rules, and the figure list is the same relative path, so what it tells is what an
// install does.
#pragma once

#include <cstddef>

namespace support_pack_check {

// Where the check writes: standard output and standard error in the program, strings in the
// tests that compare it with the installer.
class output {
   public:
    virtual void write(const char* bytes, std::size_t size) = 0;

   protected:
    ~output() = default;
};

// How a check ends: every line would be installed as written; an install would change or drop
// something; it would install nothing, or the check cannot tell.
enum exit_status : int { as_written = 0, changed = 1, nothing_or_unknown = 2 };

// Runs the program with its arguments (argv[0] is its name): the report goes to `out`, or with
// --show to `err` while `out` takes exactly the bytes an install would append. Gives the exit
// status. A folder named on the command line becomes the current folder.
int run_check(int argc, const char* const* argv, output& out, output& err);

}  // namespace support_pack_check
