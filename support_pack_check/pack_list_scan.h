// The check's scan of the pack list's bytes as they are, beside the installer's reader, which
// hands out what an install appends: what an install would not take as it is written, line by
// line, and why the reader refused a pack list.
#pragma once

#include <cstddef>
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

// UTF-16 told by its 16-bit units: text in the Latin scripts, with here and there a character
// past U+00FF (a curly apostrophe, a euro sign), has one zero byte in most units, always the
// same one of the two. More than half of the units must have it in one place, and at most an
// eighth as many in the other: a run of zero bytes (both zero), plain ASCII or Latin-1 (no zero
// at all) is no UTF-16.
enum class utf16_order { none, little_endian, big_endian };
utf16_order utf16_by_units(const unsigned char* bytes, std::size_t count);

// Why the installer's reader refused the pack list, which `kind` is at its path.
finding refusal(check_platform::path_kind kind);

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
