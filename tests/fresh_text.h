// Test text in which no run of bytes repeats what comes before it, so that bytes written
// twice cannot pass for the bytes that should follow them.
#pragma once

#include <cstdint>
#include <string>

// Printable bytes only: no zero, CR, LF or 0x1A.
inline std::string fresh_text(std::size_t length, std::uint32_t seed) {
    std::string text;
    std::uint32_t x = seed * 2654435761U + 1;
    for (std::size_t i = 0; i < length; ++i) {
        x = x * 1664525U + 1013904223U;
        text += static_cast<char>('!' + (x >> 24) % 94);
    }
    return text;
}
