// A file-system layer in memory for the stream benchmarks: reads come from one input held in
// memory, writes are counted and dropped, so the figures show the streams' own cost.
#pragma once

#include <cstddef>
#include <string_view>

namespace memory_platform {

// The bytes every file opened for reading delivers, from the start.
void set_input(std::string_view bytes);
std::size_t bytes_written();

}  // namespace memory_platform
