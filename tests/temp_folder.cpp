// Unique test folders: mkdtemp on POSIX systems; on Windows a fresh random name that
// CreateDirectory refuses when it exists already, tried again until one is new.
#include "temp_folder.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX  // the standard headers of mingw-w64 define it already
#define NOMINMAX
#endif
#include <windows.h>

#include <random>
#else
#include <stdlib.h>
#endif

#include <system_error>
#include <vector>

temp_folder::temp_folder(const std::string& prefix) {
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) return;
#ifdef _WIN32
    std::random_device seed;
    std::mt19937_64 random(seed() ^ (static_cast<std::uint64_t>(::GetCurrentProcessId()) << 32));
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path candidate = base / (prefix + "_" + std::to_string(random()));
        if (::CreateDirectoryA(candidate.string().c_str(), nullptr)) {
            path_ = candidate;
            return;
        }
        if (::GetLastError() != ERROR_ALREADY_EXISTS) return;
    }
#else
    const std::string pattern = (base / (prefix + "_XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) != nullptr) path_ = name.data();
#endif
}

temp_folder::~temp_folder() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}
