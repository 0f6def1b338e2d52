// The check's look at the figure list: how it stands where an append lands, and what its bytes
// tell where lines go into it (their encoding beside the pack list's, what it holds already,
// and where the pack's lines stand in it already).
#pragma once

#include <cstdint>

#include "check_platform.h"
#include "figure_list_scan.h"
#include "pack_list_scan.h"
#include "platform/platform.h"
#include "report.h"

namespace support_pack_check {

// How the figure list stands for an install: in the report's words, whether an install appends
// to it, and the line end it writes first, which the figure list's last line lacks. A list that
// begins with a UTF-16 byte-order mark, read through `figure_bytes`, takes no line.
struct figure_list_standing {
    finding said = finding::figure_list_missing;
    bool takes_lines = true;
    const char* owed_line_end = "";
    // Who may append to a regular figure list, in the words of its standing; and whether only
    // a share's server can say (told by a finding of its own).
    const char* who_may_append = " you may append to";
    bool rights_on_share = false;
};
figure_list_standing standing_of(const check_platform::append_target& target,
                                 support_pack::platform::file_handle figure_bytes);

// What the figure list's bytes tell where lines go into it: how the pack list's encoding
// clashes with theirs, whether they are UTF-16 without a mark, and what the pass over them
// found.
struct figure_list_look {
    encoding_clash clash;
    bool utf16 = false;
    figure_list_facts facts;
};

// Reads the figure list's bytes through `figure_bytes`, the look's handle on `target`;
// `appended` holds what the copy kept of the lines an install appends, which the pass reads
// again from the pack list where a match needs them, and `pack_bytes` the pack list, at its
// start, where the report's scan finds it again afterwards.
figure_list_look look_at_figure_bytes(const check_platform::append_target& target,
                                      support_pack::platform::file_handle figure_bytes,
                                      const appended_lines& appended,
                                      support_pack::platform::readable_file pack_bytes);

}  // namespace support_pack_check
