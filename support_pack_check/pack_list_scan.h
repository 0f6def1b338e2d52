// The check's scan of the pack list's bytes as they are, beside the installer's reader, which
// hands out what an install appends: what an install would not take as it is written, line by
// line, and why the reader refused a pack list.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "check_platform.h"
#include "installer_rules.h"
#include "platform/platform.h"
#include "report.h"

namespace support_pack_check {

// Where the pack list's encoding clashes with the figure list's: the finding that says how, at
// which line of the pack list; line 0 for its first line that is not UTF-8. Told at that line in
// place of the note that the line is not UTF-8.
struct encoding_clash {
    std::optional<finding> what;
    std::uint64_t line = 0;
};

// Reads the pack list's bytes, from where `file` stands as far as its size at open (the reader
// reads no further), and raises in `report` each finding as it comes to it, in the order of the
// lines. Stops at a read error: what came before is looked at all the same.
void scan_pack_list(support_pack::platform::readable_file file, check_report& report,
                    const encoding_clash& clash);

// What the pack list's bytes are, read as scan_pack_list reads them: the first line that is not
// UTF-8, and the first that holds a byte past 0x7F; 0 where there is none. Neither is told for
// UTF-16.
struct pack_list_encoding {
    std::uint64_t first_not_utf8 = 0;
    std::uint64_t first_past_ascii = 0;
};
pack_list_encoding encoding_of_pack_list(support_pack::platform::readable_file file);

// Why the installer's reader refused the pack list, which `kind` is at its path.
finding refusal(check_platform::path_kind kind);

// Whether the file, read from where it stands, begins with a UTF-16 byte-order mark (FF FE or
// FE FF), however its reads fall: a pack list the reader refuses, a figure list an install
// appends nothing to.
bool begins_with_utf16_mark(support_pack::platform::file_handle file);

// What the pack's folder holds under the pack list's name, as the folder stores its names: the
// name exactly, and the first that equals it but for the case of its letters.
struct pack_list_names {
    bool exact = false;
    bool other_case = false;
    char other[std::string_view(support_pack::pack_list_path).size() + 1] = {};
};

// The name of a file in the current folder that differs from the pack list's only in the case
// of its letters, where the folder holds no entry of the exact name; nullptr where it does, where
// there is none, or where the folder cannot be read to its end. Kept in `names`.
const char* name_but_for_case(pack_list_names& names);

}  // namespace support_pack_check
