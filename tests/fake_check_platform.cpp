// The pack check's own questions, answered from the in-memory world of the fake platform.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "check_platform.h"
#include "fake_platform.h"

namespace support_pack_check::check_platform {

using fake_platform::the_world;

path_kind kind_at(const char* path) {
    if (the_world().links.contains(path)) return path_kind::regular_file;  // a hard link is a file
    const auto it = the_world().files.find(path);
    if (it == the_world().files.end()) return path_kind::nothing;
    return it->second.directory ? path_kind::directory : path_kind::regular_file;
}

append_target look_at_append_target(const char* path, file_handle* reading) {
    if (reading != nullptr) *reading = no_file;
    const auto it = the_world().files.find(fake_platform::file_named(path));
    if (it == the_world().files.end())
        return {.may_append = true, .rights_on_server = the_world().rights_on_server};
    const fake_platform::fake_file& file = it->second;
    append_target target{.exists = true, .regular_file = !file.directory};
    if (file.directory) return target;
    target.may_append = file.writable;
    target.rights_on_server = the_world().rights_on_server;
    target.size = file.bytes.size();
    target.end_known = file.readable;
    if (file.readable && !file.bytes.empty()) target.last_byte = file.bytes.back();
    if (reading != nullptr && file.readable) *reading = fake_platform::add_handle(it->first, false);
    return target;
}

std::ptrdiff_t read_at(file_handle file, std::uint64_t offset, void* into, std::size_t size) {
    const std::string* const path = fake_platform::path_open_in(file);
    if (path == nullptr) return -1;
    const std::string& bytes = the_world().files[*path].bytes;
    if (offset >= bytes.size()) return 0;
    const std::size_t count =
        std::min({size, the_world().read_block, static_cast<std::size_t>(bytes.size() - offset)});
    std::memcpy(into, bytes.data() + offset, count);
    return static_cast<std::ptrdiff_t>(count);
}

// The fake has no links to follow for the figure list: its path as it stands.
bool final_path(const char* path, char* into, std::size_t size) { return full_path(path, into, size); }

bool full_path(const char* path, char* into, std::size_t size) {
    const std::size_t length = std::strlen(path);
    if (length >= size) return false;
    std::memcpy(into, path, length + 1);
    return true;
}

file_sameness same_file_as(file_handle file, const char* path) {
    const std::string* const open_one = fake_platform::path_open_in(file);
    if (open_one == nullptr || the_world().identity_unknown) return file_sameness::unknown;
    return *open_one == fake_platform::file_named(path) ? file_sameness::same : file_sameness::different;
}

// The fake has no folders to enter: every path is taken as it stands.
folder_entry enter_folder(const char*) { return folder_entry::refused; }

// The current folder holds the paths without a folder in them, files and hard links alike.
bool list_current_folder(bool (*visit)(void* context, const char* name), void* context) {
    for (const auto& [path, file] : the_world().files) {
        if (path.find('/') == std::string::npos && !visit(context, path.c_str())) return true;
    }
    for (const auto& [path, target] : the_world().links) {
        if (path.find('/') == std::string::npos && !visit(context, path.c_str())) return true;
    }
    return true;
}

void binary_standard_output() {}

}  // namespace support_pack_check::check_platform
