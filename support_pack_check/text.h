// A run of bytes that grows as text is added to it, on the C library's heap: the lines of the
// check's report and its messages, whose length depends on a path or an argument. The program
// builds on the C library alone, so it keeps no string class of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace support_pack_check {

class text {
   public:
    text() = default;
    text(const text&) = delete;
    text& operator=(const text&) = delete;
    text(text&& other) noexcept
        : bytes_(other.bytes_), size_(other.size_), room_(other.room_), failed_(other.failed_) {
        other.bytes_ = nullptr;
        other.size_ = other.room_ = 0;
    }
    text& operator=(text&&) = delete;
    ~text() { std::free(bytes_); }

    text& add(const char* bytes, std::size_t count) {
        if (count == 0 || failed_) return *this;
        if (count > room_ - size_ && !grow(count)) return *this;
        std::memcpy(bytes_ + size_, bytes, count);
        size_ += count;
        return *this;
    }
    text& add(const char* c_string) { return add(c_string, std::strlen(c_string)); }
    text& add(const text& other) {
        if (other.failed_) failed_ = true;
        return add(other.data(), other.size_);
    }
    text& add(char byte) { return add(&byte, 1); }
    // In decimal, as a person reads it.
    text& add(std::uint64_t number) {
        char digits[20];
        std::size_t at = sizeof digits;
        do {
            digits[--at] = static_cast<char>('0' + number % 10);
            number /= 10;
        } while (number > 0);
        return add(digits + at, sizeof digits - at);
    }

    // Empties the text to be filled anew, keeping its room.
    void clear() {
        size_ = 0;
        failed_ = false;
    }

    const char* data() const { return bytes_ != nullptr ? bytes_ : ""; }
    std::size_t size() const { return size_; }
    // Memory ran out on some addition: what the text holds is not whole.
    bool failed() const { return failed_; }

    // For callers that keep their text in a string class of their own, as the tests do.
    template <class string>
    requires requires(const char* bytes, std::size_t count) { string(bytes, count); }
    operator string() const { return string(data(), size_); }
    template <class string>
    requires requires(string& left, const char* bytes, std::size_t count) { left.append(bytes, count); }
    friend string operator+(string left, const text& right) {
        left.append(right.data(), right.size_);
        return left;
    }

   private:
    bool grow(std::size_t count) {
        std::size_t room = room_ < 64 ? 64 : room_;
        while (room - size_ < count) {
            if (room > SIZE_MAX / 2) {
                failed_ = true;
                return false;
            }
            room *= 2;
        }
        char* bytes = static_cast<char*>(std::realloc(bytes_, room));
        if (bytes == nullptr) {
            failed_ = true;
            return false;
        }
        bytes_ = bytes;
        room_ = room;
        return true;
    }

    char* bytes_ = nullptr;
    std::size_t size_ = 0;
    std::size_t room_ = 0;
    bool failed_ = false;
};

}  // namespace support_pack_check
