// Lets test failures show a stream_state as its flags.
#pragma once

#include <ostream>

#include "text_line_files.h"

namespace support_pack {

inline void PrintTo(const stream_state& state, std::ostream* out) {
    *out << '{' << (state.end ? " end" : "") << (state.failed ? " failed" : "")
         << (state.broken ? " broken" : "") << " }";
}

}  // namespace support_pack
