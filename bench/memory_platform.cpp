// The in-memory file-system layer behind the stream benchmarks.
#include "memory_platform.h"

#include <algorithm>
#include <cstring>

#include "platform/platform.h"

namespace {

std::string_view input;
std::size_t input_position = 0;
std::size_t written = 0;

constexpr support_pack::platform::file_handle reading_file = 3;
constexpr support_pack::platform::file_handle appending_file = 4;

}  // namespace

namespace memory_platform {

void set_input(std::string_view bytes) { input = bytes; }
std::size_t bytes_written() { return written; }

}  // namespace memory_platform

namespace support_pack::platform {

readable_file open_for_reading(const char*) {
    input_position = 0;
    return {reading_file, input.size()};
}

file_handle open_for_appending(const char*, file_handle* made_in) {
    if (made_in != nullptr) *made_in = no_file;
    return appending_file;
}

file_sameness same_file(file_handle a, file_handle b) {
    return a == b ? file_sameness::same : file_sameness::different;
}

// The output starts empty, and what is written is only counted: it never ends with a cut line.
std::ptrdiff_t read_last_byte(file_handle, char&) { return 0; }

bool look_at_ends(file_handle, file_ends& into) {
    into = {};
    return true;
}

void wait_briefly() {}

bool move_to_start(file_handle) { return true; }

std::ptrdiff_t read(file_handle, void* into, std::size_t size) {
    const std::size_t count = std::min(size, input.size() - input_position);
    std::memcpy(into, input.data() + input_position, count);
    input_position += count;
    return static_cast<std::ptrdiff_t>(count);
}

std::ptrdiff_t write(file_handle, const void*, std::size_t size) {
    written += size;
    return static_cast<std::ptrdiff_t>(size);
}

bool flush_to_disk(file_handle) { return true; }

bool flush_folder(file_handle) { return true; }

bool close(file_handle) { return true; }

}  // namespace support_pack::platform
