// What the Windows layer shares with the pack check's own questions of Windows
// (support_pack_check/check_platform_win32.cpp): how a handle of the layer is the system's, and
// how its files are shared, and the byte the run's lock covers. A platform file: it includes
// windows.h.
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

// The byte the run's lock covers: offset 2^63 - 1, far past any real end of a file, so that the
// lock, which Windows enforces on what it covers, keeps no reader or writer from the data. It
// is the last offset a share's server on a POSIX system can lock as well (its offsets are
// signed), so runs through such a server and runs on it take the very same byte.
inline OVERLAPPED at_run_lock() {
    OVERLAPPED at{};
    at.Offset = 0xFFFFFFFF;
    at.OffsetHigh = 0x7FFFFFFF;
    return at;
}

// One call moves at most a DWORD's worth of bytes; the streams never ask for more than a block.
inline DWORD clamp_size(std::size_t size) { return size < MAXDWORD ? static_cast<DWORD>(size) : MAXDWORD; }

}  // namespace support_pack::platform::win32
