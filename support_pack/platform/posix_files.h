// What the POSIX layer shares with the pack check's own questions of a POSIX system
// (support_pack_check/check_platform_posix.cpp): the open that takes nothing but a regular
// file, and the walk that an append takes through symbolic links to the name it makes a file
// at, so that the check's look at the figure list follows the links as the installer's open
// does, by the same code; and the byte the run's lock covers, which the check asks about. A
// platform file: it includes the system's headers.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <limits>

namespace support_pack::platform::posix {

// The only handler, the one that records a request to stop, asks for interrupted calls to be
// restarted, so an interrupted call is rare; it is simply made again.
template <typename Call>
auto retry_on_interrupt(Call call) {
    for (;;) {
        const auto result = call();
        if (result >= 0 || errno != EINTR) return result;
    }
}

// The byte the run's lock covers: the last offset a file can have, which no file reaches, so
// the lock keeps no one from the data, also where a share enforces locks on what they cover.
constexpr off_t run_lock_offset = std::numeric_limits<off_t>::max();

// A request of `type` (F_WRLCK, F_UNLCK) for the run's lock, as fcntl takes it.
inline struct flock run_lock_request(short type) {
    struct flock request {};
    request.l_type = type;
    request.l_whence = SEEK_SET;
    request.l_start = run_lock_offset;
    request.l_len = 1;
    return request;
}

// Room for a path, and for what a symbolic link holds: at most a path less its terminating zero.
constexpr std::size_t name_size = 4096;
// The most symbolic links the system follows in one path; a longer chain it refuses (ELOOP),
// so nothing is ever made at its end.
constexpr int max_link_hops = 40;

// Opens `name` in `folder` only when it is a regular file, and refuses anything else unopened
// (platform_posix.cpp says how and why). `follow` is false where a symbolic link is refused;
// `open_flags` hold no O_NOFOLLOW, and O_NONBLOCK only where the caller waits for no lease.
// Fills in `info` from the descriptor. Gives -1 with errno set when refused; errno is ENOENT
// only when nothing is at the name.
int open_if_regular(int folder, const char* name, bool follow, int open_flags, struct stat& info);

// The folder part of `name`, its last slash included, or "." when it has none: the folder in
// which a file at `name` is made. False when it does not fit.
bool folder_part(const char* name, char (&into)[name_size]);

// Moves `name` on to the target of the symbolic link at `name`, and `folder` on to the folder
// that target is taken in (platform_posix.cpp says how). False when the walk ends here.
bool follow_link(int& folder, const char*& name, char (&targets)[2][name_size]);

// How the walk to where an append lands ended: the visit stopped it; the links went on
// further than the system follows them; or a link could not be followed (its target is
// longer than any path, or its folder cannot be opened).
enum class walk_end { stopped, too_many_links, lost };

// Walks from `path` to the name an append to it makes a file at: calls `visit(folder, name)`
// with the name taken in `folder` (AT_FDCWD or a folder held open, as openat takes them), first
// `path` itself, then, while `visit` answers that a symbolic link that leads to no file yet is
// there (true), the target of that link, for as many links as the system follows in one path.
// `visit` answers false once it has what it looked for.
template <typename Visit>
walk_end walk_to_append_target(const char* path, Visit visit) {
    char targets[2][name_size];
    const char* name = path;
    int folder = AT_FDCWD;  // where `name` is taken from when it is relative
    walk_end end = walk_end::too_many_links;
    // One round per link of the longest chain the system follows, and one for the file at its end.
    for (int round = 0; round <= max_link_hops; ++round) {
        if (!visit(folder, name)) {
            end = walk_end::stopped;
            break;
        }
        if (round == max_link_hops) break;
        if (!follow_link(folder, name, targets)) {
            end = walk_end::lost;
            break;
        }
    }
    if (folder >= 0) ::close(folder);  // AT_FDCWD is no descriptor
    return end;
}

}  // namespace support_pack::platform::posix
