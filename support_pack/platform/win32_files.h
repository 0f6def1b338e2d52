// What the Windows layer shares with the pack check's own questions of Windows
// (support_pack_check/check_platform_win32.cpp): how a handle of the layer is the system's, and
// how its files are shared. A platform file: it includes windows.h.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstddef>

#include "platform.h"

namespace support_pack::platform::win32 {

// Neither file is opened for this process alone: other processes may read and write it while
// it is open (the figure list's lock covers none of its bytes).
constexpr DWORD share_read_and_write = FILE_SHARE_READ | FILE_SHARE_WRITE;

inline HANDLE handle_of(file_handle file) { return reinterpret_cast<HANDLE>(file); }

inline file_handle file_of(HANDLE handle) {
    return handle == INVALID_HANDLE_VALUE ? no_file : reinterpret_cast<file_handle>(handle);
}

// One call moves at most a DWORD's worth of bytes; the streams never ask for more than a block.
inline DWORD clamp_size(std::size_t size) { return size < MAXDWORD ? static_cast<DWORD>(size) : MAXDWORD; }

}  // namespace support_pack::platform::win32
