// Every text support_pack_check writes, in one place: its usage, what it reports on the figure
// list, and its findings on the pack list.
#pragma once

#include <cstdint>

#include "text.h"

namespace support_pack_check::messages {

inline constexpr const char* usage =
    "Usage: support_pack_check [--show] [PACK_FOLDER]\n"
    "Shows what support_pack_installer would do in PACK_FOLDER (by default the current folder),\n"
    "without writing anything: where the figure list is and how it stands, how many lines an\n"
    "install appends, and each line of group21_figures.txt that an install would not take as\n"
    "it is written, as FILE:LINE: message.\n"
    "\n"
    "  --show     write to standard output exactly the bytes an install would append, and\n"
    "             the report to standard error\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Exit status: 0 when every line would be installed as written, 1 when an install would\n"
    "change or drop something, 2 when it would install nothing or the check cannot tell.\n";

inline text version(const char* number) {
    text t;
    t.add("support_pack_check ").add(number).add("\n");
    return t;
}

inline text unknown_option(const char* option) {
    text t;
    t.add("support_pack_check: unknown option ").add(option).add("\nTry support_pack_check --help.\n");
    return t;
}
inline constexpr const char* two_folders =
    "support_pack_check: only one pack folder may be named\nTry support_pack_check --help.\n";
// `why`: one of the reasons below.
inline text cannot_enter(const char* folder, const char* why) {
    text t;
    t.add("support_pack_check: cannot enter the folder ").add(folder).add(": ").add(why).add("\n");
    return t;
}
inline constexpr const char* folder_missing = "it is missing";
inline constexpr const char* folder_not_a_folder = "it is not a folder";
inline constexpr const char* folder_not_permitted = "you may not enter it";
inline constexpr const char* folder_refused = "the system refused";
inline constexpr const char* output_failed = "support_pack_check: standard output could not be written\n";
inline constexpr const char* out_of_memory = "support_pack_check: out of memory\n";
inline constexpr const char* press_enter = "Press Enter to close this window.\n";

// ---- The figure list.
inline text figure_list_at(const char* path) {
    text t;
    t.add("figure list: ").add(path).add("\n");
    return t;
}
inline constexpr const char* figure_list_where_unknown =
    "figure list: ../figure_list.txt (its full path cannot be told)\n";
inline constexpr const char* figure_list_missing = "figure list: missing; an install creates it\n";
inline constexpr const char* figure_list_cannot_be_made =
    "figure list: missing, and its folder takes no new file: an install appends nothing\n";
inline constexpr const char* figure_list_link_to_missing =
    "figure list: a symbolic link to a file that is missing; an install creates that file\n";
inline constexpr const char* figure_list_link_to_missing_cannot_be_made =
    "figure list: a symbolic link to a file that is missing, in a folder that takes no new file "
    "or is not there: an install appends nothing\n";
inline constexpr const char* figure_list_link_to_missing_unknown =
    "figure list: a symbolic link to a file that is missing; where an install would make it "
    "cannot be told here\n";
inline constexpr const char* figure_list_link_loop =
    "figure list: a loop of symbolic links (or a chain longer than the system follows): an "
    "install appends nothing\n";
inline constexpr const char* figure_list_not_regular =
    "figure list: not a regular file: an install appends nothing\n";
inline constexpr const char* figure_list_read_only =
    "figure list: you may not append to it: an install appends nothing\n";
inline constexpr const char* figure_list_utf16 =
    "figure list: in UTF-16 (as Notepad's \"Unicode\" saves it): an install appends nothing; save "
    "the figure list as UTF-8 (or in the collection's 8-bit encoding) first\n";
inline constexpr const char* figure_list_empty = "figure list: a regular file you may append to, empty\n";
inline constexpr const char* figure_list_ends_well =
    "figure list: a regular file you may append to, ending with a line end\n";
inline constexpr const char* figure_list_ends_cut =
    "figure list: a regular file you may append to, but its last line has no line end: an "
    "install ends it with CR LF before the pack's first line\n";
inline constexpr const char* figure_list_ends_with_cr =
    "figure list: a regular file you may append to, but its last line ends with a CR alone: an "
    "install puts an LF after it before the pack's first line\n";
inline constexpr const char* figure_list_end_unknown =
    "figure list: a regular file you may append to, but how it ends cannot be read\n";

inline text lines_appended(std::uint64_t count) {
    text t;
    t.add("an install appends ").add(count).add(count == 1 ? " line\n" : " lines\n");
    return t;
}

// ---- Findings on the pack list, each after "group21_figures.txt:LINE: ".
inline constexpr const char* no_pack_list =
    "no pack list in this folder (the wrong folder?): an install appends nothing, and makes an "
    "empty figure list one folder up when there is none";
// `name`: a file of the pack's folder whose name differs from the pack list's only in the case
// of its letters, where the pack list is missing.
inline text pack_list_name_case_missing(const char* name) {
    text t;
    t.add("no group21_figures.txt, but ").add(name);
    t.add(
        ", which differs from it only in the case of its letters: an install needs the name exactly "
        "as group21_figures.txt, and here the case of letters matters, so it appends nothing, and "
        "makes an empty figure list one folder up when there is none; rename the file");
    return t;
}
// `name`: the pack list's name as the folder stores it, where the system opened it by the name
// group21_figures.txt all the same.
inline text pack_list_name_case_opens(const char* name) {
    text t;
    t.add("the pack list is named ").add(name);
    t.add(
        ": an install on this system takes it, but on Linux, where the case of letters matters, an "
        "install needs the name exactly as group21_figures.txt and appends nothing from this pack; "
        "rename the file");
    return t;
}
inline constexpr const char* pack_list_is_a_link = "the pack list is a symbolic link: an install refuses it";
inline constexpr const char* pack_list_not_regular =
    "the pack list is not a regular file: an install refuses it";
inline constexpr const char* pack_list_unreadable =
    "the pack list cannot be read: an install appends nothing";
inline constexpr const char* pack_list_is_figure_list =
    "the pack list is the figure list itself: an install appends nothing";
inline constexpr const char* utf16_mark =
    "a UTF-16 byte-order mark: an install refuses the pack list; save it as UTF-8";
inline constexpr const char* utf8_mark = "a UTF-8 byte-order mark: an install drops it";
inline constexpr const char* utf16le_without_mark =
    "UTF-16 (little-endian) without a byte-order mark: an install cuts every line at its first "
    "zero byte; save it as UTF-8";
inline constexpr const char* utf16be_without_mark =
    "UTF-16 (big-endian) without a byte-order mark: an install cuts every line at its first "
    "zero byte; save it as UTF-8";
inline constexpr const char* no_lines = "the pack list holds no line: an install appends nothing";
// `pieces`: how many pieces of the line hold a zero byte; `lost`: the bytes after the first
// zero byte of each, added up over them.
inline text zero_byte(std::uint64_t lost, std::uint64_t pieces) {
    text t;
    if (pieces == 1) {
        t.add("a zero byte: it and the ").add(lost).add(" bytes after it in its piece are not installed");
    } else {
        t.add("a zero byte in each of ").add(pieces).add(" of its pieces: each and the ").add(lost);
        t.add(" bytes after them in its pieces are not installed");
    }
    return t;
}
inline text end_of_text(std::uint64_t ignored) {
    text t;
    t.add("0x1A ends the pack list here: the ").add(ignored).add(" bytes after it are not installed");
    return t;
}
// `empty_last`: the line's bytes fill its pieces, and the last line installed is empty.
inline text long_line(std::uint64_t bytes, std::uint64_t lines, bool empty_last, bool split_in_character) {
    text t;
    t.add("a line of ").add(bytes).add(" bytes (more than 253): installed as ").add(lines).add(" lines");
    if (empty_last && lines == 2) t.add(": its 254 bytes, then an empty line");
    if (empty_last && lines > 2) t.add(": ").add(lines - 1).add(" of 254 bytes, then an empty line");
    if (split_in_character) t.add(", one of the splits inside a UTF-8 character");
    return t;
}
inline constexpr const char* not_utf8 = "bytes that are not UTF-8: installed as they are";
// A pack list whose bytes are not UTF-8 (the line is the first such line), going into a
// figure list in UTF-8, of ASCII alone, empty, or missing.
inline constexpr const char* not_utf8_into_utf8 =
    "bytes that are not UTF-8, going into a figure list in UTF-8: an install puts two encodings "
    "into one list; save the pack list as UTF-8";
inline constexpr const char* not_utf8_into_ascii =
    "bytes that are not UTF-8, going into a figure list of ASCII alone, which reads as UTF-8: "
    "after an install it no longer does; save the pack list as UTF-8";
inline constexpr const char* not_utf8_into_empty =
    "bytes that are not UTF-8, going into an empty figure list: after an install it is not "
    "UTF-8, and packs in UTF-8 put a second encoding into it; save the pack list as UTF-8";
inline constexpr const char* not_utf8_into_missing =
    "bytes that are not UTF-8, going into the figure list that an install makes: it is then "
    "not UTF-8, and packs in UTF-8 put a second encoding into it; save the pack list as UTF-8";
// A pack list in UTF-8 whose first character past ASCII is on the line, going into a figure
// list whose bytes are not UTF-8.
inline constexpr const char* utf8_into_other =
    "characters in UTF-8, going into a figure list that is not UTF-8 (another encoding, such "
    "as Latin-1): an install puts two encodings into one list; save the pack list in the "
    "figure list's encoding";
// `count` lines that an install appends stand in the figure list already, one after another,
// from its line `from`.
inline text installed_already(std::uint64_t count, std::uint64_t from) {
    text t;
    if (count == 1) {
        t.add("the figure list holds the line an install appends already, as its line ").add(from);
        t.add(": an install adds it again");
    } else {
        t.add("the figure list holds the ")
            .add(count)
            .add(" lines an install appends already, as its lines ");
        t.add(from).add(" to ").add(from + count - 1).add(": an install adds them again");
    }
    return t;
}
inline constexpr const char* lone_cr = "a CR not followed by LF: an install drops it";
// `lines`: how many lines of the file, as an editor that ends lines at a CR shows them.
inline text lines_joined(std::uint64_t lines) {
    text t;
    t.add("a CR alone between lines (old Mac line ends): an install drops it, and ").add(lines);
    t.add(" lines of the file become one line");
    return t;
}

}  // namespace support_pack_check::messages
