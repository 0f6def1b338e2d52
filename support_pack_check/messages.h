// The texts support_pack_check writes besides its findings (whose words are the table in
// report.cpp): its usage, its version, why it cannot run, where the figure list is, and how
// many lines an install appends.
#pragma once

#include <cstdint>

#include "installer_rules.h"
#include "text.h"

namespace support_pack_check::messages {

inline text usage() {
    text t;
    t.add(
        "Usage: support_pack_check [--show] [--all] [PACK_FOLDER]\n"
        "Shows what support_pack_installer would do in PACK_FOLDER (by default the current folder),\n"
        "without writing anything: where the figure list is, how it stands and what it holds\n"
        "already, how many lines an install appends, and the lines of ");
    t.add(support_pack::pack_list_path);
    t.add(
        " that an install would\n"
        "not take as they are written, as FILE:LINE: message: the findings that decide the exit\n"
        "status first, each kind on its first 3 lines, then how many more lines have it.\n"
        "\n"
        "  --show     write to standard output exactly the bytes an install would append, and\n"
        "             the report to standard error\n"
        "  --all      tell every finding on every line, in the order of the lines\n"
        "  --help     show this help and exit\n"
        "  --version  show the version and exit\n"
        "\n"
        "Exit status: 0 when every line would be installed as written, 1 when an install would\n"
        "change or drop something, 2 when it would install nothing or the check cannot tell.\n");
    return t;
}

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
inline text figure_list_linked(const char* path, const char* end) {
    text t;
    t.add("figure list: ")
        .add(path)
        .add(", a symbolic link to ")
        .add(end)
        .add(", the file an install appends to\n");
    return t;
}
inline text figure_list_where_unknown() {
    text t;
    t.add("figure list: ").add(support_pack::figure_list_path).add(" (its full path cannot be told)\n");
    return t;
}

inline text lines_appended(std::uint64_t count) {
    text t;
    t.add("an install appends ").add(count).add(count == 1 ? " line\n" : " lines\n");
    return t;
}

}  // namespace support_pack_check::messages
