// The listing of a folder's names on Windows, through the ANSI entry points as the rest of the
// layer, so each name comes back as the byte string the system keeps.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstring>

#include "folder_listing.h"

namespace support_pack::platform {

bool list_current_folder(bool (*visit)(void* context, const char* name), void* context) {
    WIN32_FIND_DATAA entry;
    const HANDLE search = ::FindFirstFileExA("*", FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return false;
    bool whole = true;
    for (;;) {
        const char* const name = entry.cFileName;
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 && !visit(context, name)) break;
        if (!::FindNextFileA(search, &entry)) {
            whole = ::GetLastError() == ERROR_NO_MORE_FILES;
            break;
        }
    }
    ::FindClose(search);
    return whole;
}

}  // namespace support_pack::platform
