// Sparse files: on POSIX systems through the standard library, whose file operations use
// 64-bit offsets on every build; on Windows through the system, as NTFS keeps a hole only in
// a file marked sparse.
#include "sparse_file.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winioctl.h>
#endif

#include <cstddef>
#include <fstream>
#include <system_error>

bool make_sparse_file(const std::filesystem::path& path, std::uint64_t size, const std::string& tail) {
    if (tail.size() > size) return false;
    const std::uint64_t hole = size - tail.size();
#ifdef _WIN32
    const HANDLE file = ::CreateFileA(path.string().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD unused = 0;
    LARGE_INTEGER end_of_hole{};
    end_of_hole.QuadPart = static_cast<LONGLONG>(hole);
    DWORD written = 0;
    const bool made = ::DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &unused, nullptr) &&
                      ::SetFilePointerEx(file, end_of_hole, nullptr, FILE_BEGIN) && ::SetEndOfFile(file) &&
                      ::WriteFile(file, tail.data(), static_cast<DWORD>(tail.size()), &written, nullptr) &&
                      written == tail.size();
    return ::CloseHandle(file) && made;
#else
    std::error_code error;
    { std::ofstream created(path, std::ios::binary); }
    std::filesystem::resize_file(path, hole, error);  // a truncate that leaves a hole
    if (error) return false;
    std::ofstream file(path, std::ios::binary | std::ios::app);
    file << tail;
    file.close();
    return static_cast<bool>(file) && std::filesystem::file_size(path, error) == size;
#endif
}

std::optional<std::string> read_from(const std::filesystem::path& path, std::uint64_t offset) {
    constexpr std::size_t most = 1 << 20;
    std::ifstream file(path, std::ios::binary);
    if (!file.seekg(static_cast<std::streamoff>(offset))) return std::nullopt;
    std::string bytes(most, '\0');
    file.read(bytes.data(), most);
    if (file.bad()) return std::nullopt;
    bytes.resize(static_cast<std::size_t>(file.gcount()));
    return bytes;
}
