// Takes a fuzz input apart, front to back: the fuzz targets draw their settings and their
// calls from it. Once the input is used up, every byte drawn is zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class fuzz_input {
   public:
    fuzz_input(const std::uint8_t* data, std::size_t size) : at_(data), end_(data + size) {}

    [[nodiscard]] bool empty() const { return at_ == end_; }

    std::uint8_t byte() { return at_ == end_ ? 0 : *at_++; }

    // Up to `count` bytes, fewer when the input runs out.
    std::string bytes(std::size_t count) {
        const std::size_t n = count < static_cast<std::size_t>(end_ - at_) ? count : end_ - at_;
        std::string taken(reinterpret_cast<const char*>(at_), n);
        at_ += n;
        return taken;
    }

   private:
    const std::uint8_t* at_;
    const std::uint8_t* end_;
};
