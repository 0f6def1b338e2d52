// The listing of a folder's names, apart from the rest of the platform layer: only the pack
// check asks for it, and the installer, which links the rest, must not carry the C library's
// folder reading (and the allocator it brings) in its few kilobytes.
#pragma once

namespace support_pack::platform {

// Calls `visit(context, name)` with the name of each entry of the current folder, as the
// folder stores it (. and .. left out), until it returns false. Reads the folder and opens
// none of its entries. Gives false when the folder could not be read to its end.
bool list_current_folder(bool (*visit)(void* context, const char* name), void* context);

}  // namespace support_pack::platform
