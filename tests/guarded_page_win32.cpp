// The guarded page on Windows: committed memory whose first and last pages lose all access.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "guarded_page.h"

guarded_page::guarded_page() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const std::size_t size = info.dwPageSize;
    void* const mapped = VirtualAlloc(nullptr, 3 * size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (mapped == nullptr) return;
    char* const first = static_cast<char*>(mapped);
    DWORD old_protection;
    if (!VirtualProtect(first, size, PAGE_NOACCESS, &old_protection) ||
        !VirtualProtect(first + 2 * size, size, PAGE_NOACCESS, &old_protection)) {
        VirtualFree(mapped, 0, MEM_RELEASE);
        return;
    }
    begin_ = first + size;
    size_ = size;
}

guarded_page::~guarded_page() {
    if (begin_ != nullptr) VirtualFree(begin_ - size_, 0, MEM_RELEASE);
}
