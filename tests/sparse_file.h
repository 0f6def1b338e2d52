// Files of several GiB for the tests of large files, made sparse: nothing but their last bytes
// is ever written or read, so they take next to no room and no time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

inline constexpr std::uint64_t gib = std::uint64_t{1} << 30;

// Makes `path` a new file of `size` bytes, a hole but for its last bytes, which are `tail`.
// False when the system refuses. The folder's file system must keep holes (ext4, tmpfs, NTFS).
bool make_sparse_file(const std::filesystem::path& path, std::uint64_t size, const std::string& tail);

// The bytes of the file from `offset` to its end, at most a mebibyte of them; nothing when
// the file cannot be read there.
std::optional<std::string> read_from(const std::filesystem::path& path, std::uint64_t offset);
