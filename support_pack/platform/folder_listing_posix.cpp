// The listing of a folder's names on POSIX systems.
#include <dirent.h>

#include <cerrno>
#include <cstring>

#include "folder_listing.h"

namespace support_pack::platform {

bool list_current_folder(bool (*visit)(void* context, const char* name), void* context) {
    DIR* const folder = ::opendir(".");
    if (folder == nullptr) return false;
    bool whole = true;
    for (;;) {
        // readdir gives null both at the end and on an error, and only errno tells them apart;
        // cleared on each round, since `visit` may have left it set.
        errno = 0;
        const dirent* const entry = ::readdir(folder);
        if (entry == nullptr) {
            whole = errno == 0;
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        // A stop the visitor asks for is no failure: `whole` is still true.
        if (!visit(context, entry->d_name)) break;
    }
    ::closedir(folder);
    return whole;
}

}  // namespace support_pack::platform
