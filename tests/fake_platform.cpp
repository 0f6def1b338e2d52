// The in-memory file-system layer behind the unit tests.
#include "fake_platform.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/platform.h"

namespace fake_platform {

namespace {

struct handle {
    std::string path;
    std::size_t position = 0;
    bool appending = false;
    bool open = false;
    bool folder = false;  // the folder `path` was made in, held to flush its name
};

std::vector<handle>& handles() {
    static std::vector<handle> table;
    return table;
}

handle* find(support_pack::platform::file_handle file) {
    auto& table = handles();
    if (file < 0 || static_cast<std::size_t>(file) >= table.size() || !table[file].open) return nullptr;
    return &table[file];
}

// How many of `size` bytes the Nth write takes, or -1 for an error.
std::ptrdiff_t write_outcome(int call, std::size_t size) {
    const auto& w = the_world();
    if (static_cast<std::size_t>(call) <= w.write_schedule.size()) {
        const std::ptrdiff_t scheduled = w.write_schedule[call - 1];
        if (scheduled < 0) return -1;
        return static_cast<std::ptrdiff_t>(std::min(size, static_cast<std::size_t>(scheduled)));
    }
    if (w.write_fault.hits(call)) {
        if (w.write_fault_accepts < 0) return -1;
        return static_cast<std::ptrdiff_t>(std::min(size, static_cast<std::size_t>(w.write_fault_accepts)));
    }
    return static_cast<std::ptrdiff_t>(size);
}

// An open starts; a request to stop may come while it waits.
void count_open() {
    auto& w = the_world();
    if (++w.opens == w.stop_during_open) w.stop_pending = true;
}

}  // namespace

support_pack::platform::file_handle add_handle(const std::string& path, bool appending, bool folder) {
    handles().push_back({path, 0, appending, true, folder});
    ++(folder ? the_world().open_folders : the_world().open_handles);
    return static_cast<support_pack::platform::file_handle>(handles().size() - 1);
}

std::string file_named(const char* path) {
    const auto& links = the_world().links;
    const auto link = links.find(path);
    return link == links.end() ? std::string(path) : link->second;
}

const std::string* path_open_in(support_pack::platform::file_handle file) {
    const handle* const h = find(file);
    return h != nullptr ? &h->path : nullptr;
}

world& the_world() {
    static world w;
    return w;
}

void reset() {
    the_world() = world{};
    handles().clear();
}

}  // namespace fake_platform

namespace support_pack::platform {

using fake_platform::the_world;

readable_file open_for_reading(const char* path) {
    fake_platform::count_open();
    const std::string name = fake_platform::file_named(path);
    auto it = the_world().files.find(name);
    if (it == the_world().files.end() || it->second.directory || !it->second.readable) return {};
    return {fake_platform::add_handle(name, false),
            it->second.reported_size.value_or(it->second.bytes.size())};
}

file_handle open_for_appending(const char* path, file_handle* made_in) {
    fake_platform::count_open();
    if (made_in != nullptr) *made_in = no_file;
    const std::string name = fake_platform::file_named(path);
    auto& files = the_world().files;
    auto it = files.find(name);
    if (it == files.end()) {
        files[name].name_durable = false;
        if (made_in != nullptr) *made_in = fake_platform::add_handle(name, false, true);
    } else if (it->second.directory || !it->second.writable) {
        return no_file;
    }
    return fake_platform::add_handle(name, true);
}

file_sameness same_file(file_handle a, file_handle b) {
    const auto* first = fake_platform::find(a);
    const auto* second = fake_platform::find(b);
    if (first == nullptr || second == nullptr || the_world().identity_unknown) return file_sameness::unknown;
    return first->path == second->path ? file_sameness::same : file_sameness::different;
}

std::ptrdiff_t read_last_byte(file_handle file, char& into) {
    auto* h = fake_platform::find(file);
    if (h == nullptr || h->appending) return -1;
    const fake_platform::fake_file& f = the_world().files[h->path];
    if (!f.readable) return -1;
    if (f.bytes.empty()) return 0;
    into = f.bytes.back();
    return 1;
}

bool look_at_ends(file_handle appending, file_ends& into) {
    auto& w = the_world();
    const int call = ++w.looks;
    auto* h = fake_platform::find(appending);
    if (h == nullptr) return false;
    const fake_platform::fake_file& f = w.files[h->path];
    if (!f.readable || w.look_error.hits(call)) return false;
    into = {.size = f.bytes.size()};
    std::memcpy(into.first, f.bytes.data(), std::min(f.bytes.size(), sizeof into.first));
    if (!f.bytes.empty()) into.last = f.bytes.back();
    return true;
}

void wait_briefly() {
    auto& w = the_world();
    const std::size_t wait = static_cast<std::size_t>(w.waits++);
    if (wait >= w.lands_during_wait.size()) return;
    for (const auto& h : fake_platform::handles()) {
        if (h.open && h.appending) {
            w.files[h.path].bytes += w.lands_during_wait[wait];
            return;
        }
    }
}

bool move_to_start(file_handle file) {
    auto* h = fake_platform::find(file);
    if (h == nullptr || the_world().refuse_move) return false;
    h->position = 0;
    return true;
}

std::ptrdiff_t read(file_handle file, void* into, std::size_t size) {
    auto& w = the_world();
    const int call = ++w.reads;
    w.read_sizes.push_back(size);
    if (w.stop_pending) ++w.reads_after_stop;
    auto* h = fake_platform::find(file);
    if (h == nullptr || w.read_error.hits(call)) return -1;
    std::size_t most = w.read_block;
    if (static_cast<std::size_t>(call) <= w.read_schedule.size()) {
        const std::ptrdiff_t scheduled = w.read_schedule[call - 1];
        if (scheduled < 0) return -1;
        most = static_cast<std::size_t>(scheduled);
    }
    const std::string& bytes = w.files[h->path].bytes;
    const std::size_t count = std::min({size, most, bytes.size() - std::min(h->position, bytes.size())});
    std::memcpy(into, bytes.data() + h->position, count);
    h->position += count;
    return static_cast<std::ptrdiff_t>(count);
}

std::ptrdiff_t write(file_handle file, const void* from, std::size_t size) {
    auto& w = the_world();
    const int call = ++w.writes;
    w.write_sizes.push_back(size);
    auto* h = fake_platform::find(file);
    const std::ptrdiff_t accepted =
        h == nullptr || !h->appending ? -1 : fake_platform::write_outcome(call, size);
    w.write_results.push_back(accepted);
    if (h != nullptr && h->appending) w.append_calls += 'w';
    if (call == w.stop_during_write) w.stop_pending = true;
    if (accepted > 0) w.files[h->path].bytes.append(static_cast<const char*>(from), accepted);
    return accepted;
}

bool flush_to_disk(file_handle file) {
    auto& w = the_world();
    const int call = ++w.flushes;
    auto* h = fake_platform::find(file);
    if (h == nullptr || !h->appending) return false;
    w.append_calls += 'f';
    if (w.flush_error.hits(call)) return false;
    auto& flushed = w.files[h->path];
    flushed.durable = flushed.bytes.size();
    return true;
}

bool flush_folder(file_handle folder) {
    auto& w = the_world();
    const int call = ++w.folder_flushes;
    auto* h = fake_platform::find(folder);
    if (h == nullptr || !h->folder) return false;
    w.append_calls += 'd';
    if (w.folder_flush_error.hits(call)) return false;
    w.files[h->path].name_durable = true;
    return true;
}

bool close(file_handle file) {
    auto& w = the_world();
    auto* h = fake_platform::find(file);
    // A folder held to be flushed: its release is not counted, and never fails.
    const bool folder = h != nullptr && h->folder;
    const int call = folder ? 0 : ++w.closes;
    if (h == nullptr) return false;
    if (h->appending) w.append_calls += 'c';
    h->open = false;
    --(folder ? w.open_folders : w.open_handles);
    return folder || !w.close_error.hits(call);
}

void prepare_process() {}

bool stop_requested() { return the_world().stop_pending; }

void end_if_stop_requested() {
    if (the_world().stop_pending) ++the_world().ends_by_stop;
}

}  // namespace support_pack::platform
