// support_pack_installer: appends every line of the pack list in the current folder to the
// figure list one folder up, each ended by CR LF. It prints nothing and exits 0, unless a
// request to stop ends it between two lines, or once an open has stopped waiting.
#include "byte_lanes.h"
#include "installer_rules.h"
#include "platform/platform.h"
#include "text_line_files.h"

namespace {

using support_pack::figure_list_path;
using support_pack::line_buffer_size;
using support_pack::pack_list_path;
using support_pack::piece_limit;

int registration_run() {
    support_pack::line_reader reader;
    support_pack::line_appender appender;
    // The appender reads a line a lane at a time, past its terminating zero up to the end of
    // that lane: bytes that decide nothing, but a memory checker (valgrind) counts a read of
    // bytes never written as an error. So the buffer is written once per run, and aligned to
    // a lane, which keeps every lane read inside it. No byte the program writes depends on it,
    // so no test of what the program does can fail without it: the test that catches its loss
    // is the end-to-end table under memcheck in .ci/run, where a piece of 253 bytes leaves the
    // last two bytes of the buffer unwritten by the reader, and the appender's last lane reads
    // them.
    alignas(support_pack::byte_lanes::lane_size) char line[line_buffer_size] = {};

    // An open may wait, for a lease another process holds on the file to be given back; a
    // request to stop that comes meanwhile ends the run once that wait is over, so no later
    // open starts. Short of that, the figure list is opened whatever became of the pack list.
    if (!support_pack::platform::stop_requested()) reader.open(pack_list_path);
    if (!support_pack::platform::stop_requested()) appender.open(figure_list_path);
    // A pack list that is the figure list itself (a hard link, say) would read back every
    // line it appends: nothing is copied, as when the pack list cannot be opened. Where the
    // file system cannot tell (a volume that keeps no file ids), the lists are taken to be
    // two files: the reader stops at the size the pack list had when it was opened, so at
    // worst its lines arrive once more, while refusing would install nothing there, ever.
    const bool copying =
        support_pack::same_file(reader, appender) != support_pack::platform::file_sameness::same;
    // Short of a request to stop, only the reader decides when copying stops; a figure list
    // that cannot be written does not keep the pack list from being read to its end. A
    // request to stop is acted on here, between two lines (platform.h, prepare_process).
    while (copying && !reader.state().failed_or_broken() && !support_pack::platform::stop_requested()) {
        reader.read_line(line, piece_limit, support_pack::delimiter);
        if (reader.state().failed_or_broken()) continue;
        appender.write_text(line);
        appender.end_line();  // the line is in the file before the next read
    }
    reader.close();
    appender.close();
    return 0;
}

}  // namespace

int main() {
    support_pack::platform::prepare_process();
    const int status = registration_run();
    support_pack::platform::end_if_stop_requested();
    return status;
}
