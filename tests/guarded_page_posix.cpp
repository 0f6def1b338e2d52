// The guarded page on POSIX systems: an anonymous mapping whose first and last pages lose all
// access.
#include <sys/mman.h>
#include <unistd.h>

#include "guarded_page.h"

guarded_page::guarded_page() {
    const long page = sysconf(_SC_PAGESIZE);
    if (page <= 0) return;
    const std::size_t size = static_cast<std::size_t>(page);
    void* const mapped = mmap(nullptr, 3 * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return;
    char* const first = static_cast<char*>(mapped);
    if (mprotect(first, size, PROT_NONE) != 0 || mprotect(first + 2 * size, size, PROT_NONE) != 0) {
        munmap(mapped, 3 * size);
        return;
    }
    begin_ = first + size;
    size_ = size;
}

guarded_page::~guarded_page() {
    if (begin_ != nullptr) munmap(begin_ - size_, 3 * size_);
}
