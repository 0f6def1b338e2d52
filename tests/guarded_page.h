// A page of memory between two that cannot be touched, for tests of code that reads a little
// past what it is given: a read that strays over either edge of the page faults at once.
#pragma once

#include <cstddef>

class guarded_page {
   public:
    // Maps three pages and makes the first and the last inaccessible. begin() is null when
    // the system refused; the test then fails on its first use of the page.
    guarded_page();
    // Unmaps all three.
    ~guarded_page();
    guarded_page(const guarded_page&) = delete;
    guarded_page& operator=(const guarded_page&) = delete;

    // The readable and writable page: size() bytes from begin().
    [[nodiscard]] char* begin() const { return begin_; }
    [[nodiscard]] std::size_t size() const { return size_; }

   private:
    char* begin_ = nullptr;
    std::size_t size_ = 0;
};
