// The file-system layer of the platform the tests run on, over real files: what each open
// accepts and refuses (links, devices and pipes among them, never waiting for one), which
// size a file had when it was opened, when two open files are one, that the bytes pass untranslated,
// what one read gives from where the file stands, that appends land at the end the file has at that
// moment, that neither kind of open locks others out, that a call a handle has no right to and a
// full disk are told apart from success, and on Windows which dialogs the process turns off.
#include <gtest/gtest.h>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <grp.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "file_bytes.h"
#include "platform/platform.h"
#include "sparse_file.h"
#include "temp_folder.h"
#ifndef _WIN32
#include "held_creates.h"
#include "posix_process.h"
#endif

namespace {

namespace fs = std::filesystem;
namespace platform = support_pack::platform;

// The bytes the text conventions care about, in a file of their own: a text mode anywhere
// below would change or stop at them.
const std::string tricky_bytes("a\r\nb\n\x1a\0c\xff\r", 10);

class platform_layer_test : public ::testing::Test {
   protected:
    std::string path(const char* name) const { return (folder_ / name).string(); }

    static void append_file(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
    }
    // Everything a file handle gives until the end, asking for more than there is.
    static std::string read_all(platform::file_handle file) {
        std::string bytes;
        char block[512];
        std::ptrdiff_t got = 0;
        while ((got = platform::read(file, block, sizeof block)) > 0) bytes.append(block, got);
        EXPECT_EQ(got, 0) << "a read error instead of the end of the file";
        return bytes;
    }
    static void write_all(platform::file_handle file, const std::string& bytes) {
        EXPECT_EQ(platform::write(file, bytes.data(), bytes.size()),
                  static_cast<std::ptrdiff_t>(bytes.size()));
    }

    temp_folder made_{"support_pack_platform_test"};
    const fs::path folder_ = made_.path();
};

TEST_F(platform_layer_test, reading_refuses_what_is_not_an_existing_file) {
    fs::create_directory(folder_ / "folder");
    for (const char* name : {"missing.txt", "folder", "missing_folder/list.txt"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(platform::open_for_reading(path(name).c_str()).file, platform::no_file);
    }
    EXPECT_FALSE(fs::exists(folder_ / "missing.txt"));  // reading never creates
}

TEST_F(platform_layer_test, reading_gives_every_byte_unchanged_then_the_end) {
    write_file(path("list.txt"), tricky_bytes);
    const platform::file_handle file = platform::open_for_reading(path("list.txt").c_str()).file;
    ASSERT_NE(file, platform::no_file);
    EXPECT_EQ(read_all(file), tricky_bytes);
    char after_the_end = 0;
    EXPECT_EQ(platform::read(file, &after_the_end, 1), 0);
    EXPECT_TRUE(platform::close(file));
    EXPECT_EQ(read_file(path("list.txt")), tricky_bytes);
}

// Room of `size` bytes of the process's address space for one read, all of it the read's own.
// A request may be far larger than the file, yet it must not reach into memory that belongs
// to anything else: the system may check the whole range before it reads (wine write-probes
// every page of it, as the kernel of Windows may), so a few bytes of stack under a 5 GiB
// request would have that check touch whatever lies beyond them. On POSIX systems the whole room is writable
// and takes memory only where written. On Windows only its first 64 KiB are committed: with all of it
// committed, the check would fault in 4 GiB (under wine that takes most of a minute), so there a read past
// them may be refused.
class read_room {
   public:
    explicit read_room(std::size_t size) : size_(size) {
#ifdef _WIN32
        region_ = ::VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
        if (region_ != nullptr &&
            ::VirtualAlloc(region_, committed(), MEM_COMMIT, PAGE_READWRITE) == nullptr) {
            ::VirtualFree(region_, 0, MEM_RELEASE);
            region_ = nullptr;
        }
#else
        region_ =
            ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (region_ == MAP_FAILED) region_ = nullptr;
#endif
    }
    ~read_room() {
        if (region_ == nullptr) return;
#ifdef _WIN32
        ::VirtualFree(region_, 0, MEM_RELEASE);
#else
        ::munmap(region_, size_);
#endif
    }
    read_room(const read_room&) = delete;
    read_room& operator=(const read_room&) = delete;

    // Null when the system refused the room.
    [[nodiscard]] char* data() const { return static_cast<char*>(region_); }
    // How much of it has memory behind it from the start.
    [[nodiscard]] std::size_t committed() const {
#ifdef _WIN32
        return std::min<std::size_t>(size_, 64 * 1024);
#else
        return size_;
#endif
    }

   private:
    void* region_ = nullptr;
    std::size_t size_;
};

// One read gives the bytes from where the file stands, as many as were asked for and as the
// file still holds, however large the request: one system call may take less than `size`
// (a DWORD's worth on Windows), and the rest is the caller's to ask for again.
TEST_F(platform_layer_test, one_read_gives_the_bytes_from_where_the_file_stands) {
    write_file(path("list.txt"), tricky_bytes);
    struct read_case {
        const char* name;
        std::size_t read_before;  // bytes read first
        bool back_to_start;       // then move_to_start
        std::size_t asked;
        std::string expected;
    };
    std::vector<read_case> cases = {
        {"fewer bytes than there are", 0, false, 4, tricky_bytes.substr(0, 4)},
        {"back at the start after some bytes were read", 3, true, 64, tricky_bytes},
    };
    // Only a 64-bit build can ask for 4 GiB or more at all. The last rows: their buffers may be refused.
    if constexpr (sizeof(std::size_t) > 4) {
        cases.push_back({"exactly 4 GiB, one byte more than one system call takes", 0, false,
                         static_cast<std::size_t>(4 * gib), tricky_bytes});
        cases.push_back({"5 GiB, more than one system call takes", 0, false,
                         static_cast<std::size_t>(5 * gib), tricky_bytes});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const platform::file_handle file = platform::open_for_reading(path("list.txt").c_str()).file;
        ASSERT_NE(file, platform::no_file);
        std::string before(c.read_before, '\0');
        EXPECT_EQ(platform::read(file, before.data(), before.size()),
                  static_cast<std::ptrdiff_t>(before.size()));
        if (c.back_to_start) {
            EXPECT_TRUE(platform::move_to_start(file));
        }
        const read_room buffer(c.asked);
        if (buffer.data() == nullptr) {
            EXPECT_TRUE(platform::close(file));
            GTEST_SKIP() << "the system gives no room of " << c.asked << " bytes to read into";
        }
        const std::ptrdiff_t got = platform::read(file, buffer.data(), c.asked);
#ifdef _WIN32
        // Where the system checks the whole room first, a read past its committed part is
        // refused as a bad buffer: an error, never the end of the file.
        if (got < 0 && buffer.committed() < c.asked) {
            EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_NOACCESS));
            EXPECT_TRUE(platform::close(file));
            continue;
        }
#endif
        EXPECT_TRUE(platform::close(file));
        ASSERT_EQ(got, static_cast<std::ptrdiff_t>(c.expected.size()));
        EXPECT_EQ(std::string(buffer.data(), c.expected.size()), c.expected);
    }
}

TEST_F(platform_layer_test, a_file_open_for_reading_stays_open_to_other_readers_and_writers) {
    write_file(path("list.txt"), "first\n");
    const platform::file_handle file = platform::open_for_reading(path("list.txt").c_str()).file;
    ASSERT_NE(file, platform::no_file);
    const platform::file_handle second = platform::open_for_reading(path("list.txt").c_str()).file;
    ASSERT_NE(second, platform::no_file);
    append_file(path("list.txt"), "second\n");
    const platform::file_handle appender = platform::open_for_appending(path("list.txt").c_str());
    ASSERT_NE(appender, platform::no_file);
    write_all(appender, "third\n");
    EXPECT_TRUE(platform::close(appender));
    EXPECT_EQ(read_all(file), "first\nsecond\nthird\n");
    EXPECT_TRUE(platform::close(file));
    EXPECT_TRUE(platform::close(second));
}

TEST_F(platform_layer_test, appending_creates_a_missing_file_empty_and_writable) {
    const platform::file_handle file = platform::open_for_appending(path("figures.txt").c_str());
    ASSERT_NE(file, platform::no_file);
    EXPECT_TRUE(platform::move_to_start(file));
    EXPECT_TRUE(platform::close(file));
    ASSERT_TRUE(fs::is_regular_file(folder_ / "figures.txt"));
    EXPECT_EQ(fs::file_size(folder_ / "figures.txt"), 0u);
    EXPECT_NE(fs::status(folder_ / "figures.txt").permissions() & fs::perms::owner_write, fs::perms::none);
}

TEST_F(platform_layer_test, every_write_lands_at_the_end_the_file_has_then) {
    write_file(path("figures.txt"), "old");
    const platform::file_handle file = platform::open_for_appending(path("figures.txt").c_str());
    ASSERT_NE(file, platform::no_file);
    ASSERT_TRUE(platform::move_to_start(file));  // never truncates, and writes ignore the position
    write_all(file, tricky_bytes);
    EXPECT_EQ(read_file(path("figures.txt")), "old" + tricky_bytes);  // others may read meanwhile

    // Another appender, and a writer of its own, add to the file while it stays open.
    const platform::file_handle other = platform::open_for_appending(path("figures.txt").c_str());
    ASSERT_NE(other, platform::no_file);
    write_all(other, "<other>");
    EXPECT_TRUE(platform::close(other));
    append_file(path("figures.txt"), "<stream>");
    write_all(file, "new");
    EXPECT_TRUE(platform::close(file));
    EXPECT_EQ(read_file(path("figures.txt")), "old" + tricky_bytes + "<other><stream>new");
}

// A handle gives only what it was opened for, and a call past that is an error, not an end
// of the file nor a write of nothing: one open for appending reads nothing, one open for
// reading takes no write. How the file begins and ends is told through a handle of the look's
// own, as the file grows too; an empty file has no ends.
TEST_F(platform_layer_test, an_appending_handle_reads_nothing_but_tells_its_files_ends) {
    write_file(path("figures.txt"), "old");
    const platform::file_handle appending = platform::open_for_appending(path("figures.txt").c_str());
    ASSERT_NE(appending, platform::no_file);
    char block[8] = {};
    EXPECT_LT(platform::read(appending, block, sizeof block), 0)
        << "a read through a handle open for appending";
    char last = 0;
    EXPECT_LT(platform::read_last_byte(appending, last), 0);
    platform::file_ends ends;
    ASSERT_TRUE(platform::look_at_ends(appending, {}, ends));
    EXPECT_EQ(ends.size, 3u);
    EXPECT_EQ(std::string(ends.first, 2), "ol");
    EXPECT_EQ(ends.last, 'd');
    EXPECT_EQ(platform::write(appending, "\r\n", 2), 2);
    ASSERT_TRUE(platform::look_at_ends(appending, {}, ends));
    EXPECT_EQ(ends.size, 5u);
    EXPECT_EQ(ends.last, '\n');
    const platform::readable_file reading = platform::open_for_reading(path("figures.txt").c_str());
    ASSERT_NE(reading.file, platform::no_file);
    EXPECT_LT(platform::write(reading.file, "new", 3), 0) << "a write through a handle open for reading";
    EXPECT_EQ(platform::read_last_byte(reading.file, last), 1);
    EXPECT_EQ(last, '\n');
    EXPECT_TRUE(platform::close(appending));
    EXPECT_TRUE(platform::close(reading.file));
    EXPECT_EQ(read_file(path("figures.txt")), "old\r\n");

    const platform::file_handle created = platform::open_for_appending(path("new.txt").c_str());
    ASSERT_NE(created, platform::no_file);
    ends = {.size = 1};
    ASSERT_TRUE(platform::look_at_ends(created, {}, ends));
    EXPECT_EQ(ends.size, 0u) << "a file just made is empty";
    EXPECT_TRUE(platform::close(created));
}

// The run's lock is one at a time between two opens of one file, as between two processes; a
// look at the file's ends through the holder's lock, and the close of another handle of the
// file, keep it; unlock lets the other have it. It covers none of the file's bytes: the other
// open still appends, and a reader reads, while it is held.
TEST_F(platform_layer_test, the_lock_of_a_run_is_had_by_one_open_at_a_time_and_covers_no_data) {
    write_file(path("figures.txt"), "old\r\n");
    const platform::file_handle first = platform::open_for_appending(path("figures.txt").c_str());
    const platform::file_handle second = platform::open_for_appending(path("figures.txt").c_str());
    ASSERT_NE(first, platform::no_file);
    ASSERT_NE(second, platform::no_file);
    platform::file_lock held;
    platform::file_lock waiting;
    ASSERT_EQ(platform::try_lock(first, held), platform::lock_attempt::had);
    EXPECT_TRUE(held.held);
    EXPECT_EQ(platform::try_lock(second, waiting), platform::lock_attempt::held_elsewhere);
    platform::file_ends ends;
    ASSERT_TRUE(platform::look_at_ends(first, held, ends));
    EXPECT_EQ(ends.size, 5u);
    EXPECT_EQ(ends.last, '\n');
    const platform::readable_file reading = platform::open_for_reading(path("figures.txt").c_str());
    ASSERT_NE(reading.file, platform::no_file);
    char block[16] = {};
    EXPECT_EQ(platform::read(reading.file, block, sizeof block), 5) << "the lock kept a reader from the data";
    EXPECT_TRUE(platform::close(reading.file));
    EXPECT_EQ(platform::write(second, "b\r\n", 3), 3) << "the lock kept another open from appending";
    EXPECT_EQ(platform::try_lock(second, waiting), platform::lock_attempt::held_elsewhere)
        << "the look or the close of another handle of the file let go of the lock";
    std::uint64_t size = 0;
    ASSERT_TRUE(platform::size_of(second, size));
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(platform::write(first, "a\r\n", 3), 3);
    platform::unlock(first, held);
    EXPECT_FALSE(held.held);
    EXPECT_EQ(platform::try_lock(second, waiting), platform::lock_attempt::had);
    platform::unlock(second, waiting);
    EXPECT_TRUE(platform::close(first));
    EXPECT_TRUE(platform::close(second));
    EXPECT_EQ(read_file(path("figures.txt")), "old\r\nb\r\na\r\n");
}

TEST_F(platform_layer_test, appending_refuses_a_folder_and_a_missing_folder) {
    fs::create_directory(folder_ / "folder");
    for (const char* name : {"folder", "missing_folder/figures.txt"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(platform::open_for_appending(path(name).c_str()), platform::no_file);
    }
    EXPECT_TRUE(fs::is_empty(folder_ / "folder"));
    EXPECT_FALSE(fs::exists(folder_ / "missing_folder"));
}

TEST_F(platform_layer_test, appending_refuses_a_read_only_file) {
    const fs::path figures = folder_ / "figures.txt";
    write_file(figures.string(), "old");
    const auto write_bits = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    fs::permissions(figures, write_bits, fs::perm_options::remove);
    // A privileged user (root, or wine run by root) writes to read-only files all the same.
    const bool privileged = static_cast<bool>(std::ofstream(figures, std::ios::app));
    const platform::file_handle file =
        privileged ? platform::no_file : platform::open_for_appending(figures.string().c_str());
    if (file != platform::no_file) platform::close(file);
    fs::permissions(figures, fs::perms::owner_write, fs::perm_options::add);  // lets TearDown remove it
    if (privileged) GTEST_SKIP() << "this user may write to read-only files";
    EXPECT_EQ(file, platform::no_file);
    EXPECT_EQ(read_file(figures.string()), "old");
}

// A device of the platform, for both kinds of open.
#ifdef _WIN32
constexpr const char* null_device = "NUL";
#else
constexpr const char* null_device = "/dev/null";
#endif

TEST_F(platform_layer_test, reading_refuses_a_symbolic_link_whatever_it_points_to) {
    write_file(path("list.txt"), "a\n");
    fs::create_directory(folder_ / "folder");
    struct link_case {
        const char* name;
        fs::path target;
    };
    const std::vector<link_case> cases = {
        {"to a plain file beside it", "list.txt"},
        {"to a device", null_device},
        {"to nothing", "missing.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path link = folder_ / (std::string("link ") + c.name);
        std::error_code refused;
#ifdef _WIN32
        // The C++ library of mingw-w64 makes no symbolic links; the system call does.
        constexpr DWORD unprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
        if (!::CreateSymbolicLinkA(link.string().c_str(), c.target.string().c_str(), unprivileged)) {
            refused.assign(static_cast<int>(::GetLastError()), std::system_category());
        }
#else
        fs::create_symlink(c.target, link, refused);
#endif
        if (refused) GTEST_SKIP() << "this system makes no symbolic link here: " << refused.message();
#ifdef _WIN32
        // Wine 8 answers CreateSymbolicLinkA with success and makes nothing: a row without a
        // link would pass for nothing. The system shows a link's own attributes, not its
        // target's, so a link that was made is a reparse point here.
        const DWORD made = ::GetFileAttributesA(link.string().c_str());
        if (made == INVALID_FILE_ATTRIBUTES || (made & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
            GTEST_SKIP() << "CreateSymbolicLinkA reported success, but made no link (wine 8 does that)";
        }
#endif
        const platform::readable_file file = platform::open_for_reading(link.string().c_str());
        if (file.file != platform::no_file) platform::close(file.file);
        EXPECT_EQ(file.file, platform::no_file);
    }
}

TEST_F(platform_layer_test, reading_and_appending_refuse_a_device) {
    const platform::readable_file reading = platform::open_for_reading(null_device);
    if (reading.file != platform::no_file) platform::close(reading.file);
    EXPECT_EQ(reading.file, platform::no_file);
    const platform::file_handle appending = platform::open_for_appending(null_device);
    if (appending != platform::no_file) platform::close(appending);
    EXPECT_EQ(appending, platform::no_file);
}

TEST_F(platform_layer_test, reading_gives_the_size_the_file_has_when_opened) {
    write_file(path("list.txt"), tricky_bytes);
    const platform::readable_file file = platform::open_for_reading(path("list.txt").c_str());
    ASSERT_NE(file.file, platform::no_file);
    append_file(path("list.txt"), "grown later");
    EXPECT_EQ(file.size, tricky_bytes.size());
    EXPECT_TRUE(platform::close(file.file));
}

// Sizes and offsets are 64-bit on every build, 32-bit ones included: a file past 2 or 4 GiB
// opens for reading with its whole size, and an append lands at its very end, also when it
// takes the file past 2 GiB.
TEST_F(platform_layer_test, files_past_2_and_4_gib_give_their_whole_size_and_take_appends_at_the_end) {
    const fs::path large = folder_ / "large.txt";
    for (const std::uint64_t size : {2 * gib - 2, 3 * gib, 4 * gib + 5}) {
        SCOPED_TRACE(size);
        ASSERT_TRUE(make_sparse_file(large, size, "end"));
        const platform::readable_file list = platform::open_for_reading(large.string().c_str());
        EXPECT_NE(list.file, platform::no_file);
        EXPECT_EQ(list.size, size);
        if (list.file != platform::no_file) {
            char last = 0;
            EXPECT_EQ(platform::read_last_byte(list.file, last), 1);
            EXPECT_EQ(last, 'd');
            EXPECT_TRUE(platform::close(list.file));
        }
        const platform::file_handle figures = platform::open_for_appending(large.string().c_str());
        ASSERT_NE(figures, platform::no_file);
        // The last byte is read where it is, not at the offset's low half, which is a hole.
        platform::file_ends ends;
        EXPECT_TRUE(platform::look_at_ends(figures, {}, ends));
        EXPECT_EQ(ends.size, size);
        EXPECT_EQ(ends.last, 'd');
        write_all(figures, "new");
        EXPECT_TRUE(platform::close(figures));
        EXPECT_EQ(fs::file_size(large), size + 3);
        EXPECT_EQ(read_from(large, size - 3), "endnew");
    }
}

// A write that fills the disk gives the number of bytes the disk took, and the file holds
// those; the next write is an error. The run then knows how much of a line arrived.
TEST_F(platform_layer_test, a_write_that_fills_the_disk_gives_what_the_disk_took) {
#ifdef _WIN32
    // Wine mounts nothing: the test run mounts the disk (cmake/small_disk.sh) and names it in
    // SUPPORT_PACK_SMALL_DISK, behind drive Z:. Only a mounted disk holds the mark.
    const char* named = std::getenv("SUPPORT_PACK_SMALL_DISK");
    const fs::path disk = named != nullptr ? named : "";
    if (disk.empty() || !fs::exists(disk / "mounted"))
        GTEST_SKIP() << "no small disk was mounted for this run (mounting a tmpfs needs root)";
#else
    const fs::path disk = folder_ / "disk";
    fs::create_directory(disk);
    const tmpfs_mount mount(disk, 64 * 1024);
    if (!mount.mounted()) GTEST_SKIP() << "mounting a tmpfs is refused (it needs root)";
#endif
    const fs::path figures = disk / "figures.txt";
    const std::string bytes(1024 * 1024, 'x');  // far more than the disk takes
    const platform::file_handle file = platform::open_for_appending(figures.string().c_str());
    ASSERT_NE(file, platform::no_file);
    const std::ptrdiff_t accepted = platform::write(file, bytes.data(), bytes.size());
    const std::ptrdiff_t after_full = platform::write(file, "y", 1);
    EXPECT_TRUE(platform::close(file));
    const std::optional<std::string> kept = read_file(figures);
    fs::remove(figures);  // the disk may outlive the test
    EXPECT_GT(accepted, 0);
    EXPECT_LT(accepted, static_cast<std::ptrdiff_t>(bytes.size()));
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(static_cast<std::ptrdiff_t>(kept->size()), accepted)
        << "the file holds other than what was reported";
    EXPECT_EQ(*kept, bytes.substr(0, kept->size()));
    EXPECT_LT(after_full, 0) << "a write to a full disk";
}

TEST_F(platform_layer_test, same_file_by_any_path_and_only_then) {
    write_file(path("figures.txt"), "old");
    write_file(path("other.txt"), "old");
    fs::create_hard_link(folder_ / "figures.txt", folder_ / "hard link.txt");
    const platform::file_handle figures = platform::open_for_appending(path("figures.txt").c_str());
    ASSERT_NE(figures, platform::no_file);
    using platform::file_sameness;
    struct same_case {
        const char* name;
        file_sameness same;
    };
    for (const same_case c :
         {same_case{"figures.txt", file_sameness::same}, same_case{"hard link.txt", file_sameness::same},
          same_case{"other.txt", file_sameness::different}}) {
        SCOPED_TRACE(c.name);
        const platform::readable_file list = platform::open_for_reading(path(c.name).c_str());
        ASSERT_NE(list.file, platform::no_file);
        EXPECT_EQ(platform::same_file(list.file, figures), c.same);
        EXPECT_EQ(platform::same_file(figures, list.file), c.same);
        EXPECT_TRUE(platform::close(list.file));
    }
    EXPECT_TRUE(platform::close(figures));
}

#ifdef _WIN32
// A drive that is not ready would otherwise be met with a dialog that waits for nobody. Only the
// error mode changes, and it is put back, so the test process may call it itself.
TEST(platform_process, preparing_turns_the_systems_dialogs_off) {
    const UINT before = ::SetErrorMode(0);  // as in a process that inherited no error mode
    platform::prepare_process();
    const UINT prepared = ::GetErrorMode();
    ::SetErrorMode(before);
    for (const UINT mode : {SEM_FAILCRITICALERRORS, SEM_NOGPFAULTERRORBOX, SEM_NOOPENFILEERRORBOX}) {
        EXPECT_NE(prepared & mode, 0u) << "error mode " << prepared << " lacks " << mode;
    }
}
#endif

#ifdef _WIN32
// Another program may open the figure list for appending while sharing writing alone, before
// the installer's open and while its handle is held, since that handle asks for no right to
// read. The look's own handle, which reads, is refused while such a program holds the file,
// and the file is appended to without it; it is held only for the look, so once the other
// lets go the look works again, and another's open after the look meets no reading handle.
TEST_F(platform_layer_test, others_who_share_writing_alone_may_open_a_file_being_appended_to) {
    const std::string figures = path("figures.txt");
    write_file(figures, "old");
    const auto open_sharing_writing_alone = [&] {
        return ::CreateFileA(figures.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    const HANDLE before = open_sharing_writing_alone();
    ASSERT_NE(before, INVALID_HANDLE_VALUE) << ::GetLastError();
    const platform::file_handle appending = platform::open_for_appending(figures.c_str());
    ASSERT_NE(appending, platform::no_file);
    const HANDLE during = open_sharing_writing_alone();
    EXPECT_NE(during, INVALID_HANDLE_VALUE) << ::GetLastError();
    platform::file_ends ends;
    EXPECT_FALSE(platform::look_at_ends(appending, {}, ends))
        << "a reading handle beside one that shares no reading";
    write_all(appending, "\r\nnew");
    ::CloseHandle(before);
    if (during != INVALID_HANDLE_VALUE) ::CloseHandle(during);
    ASSERT_TRUE(platform::look_at_ends(appending, {}, ends));
    EXPECT_EQ(ends.last, 'w');
    const HANDLE after = open_sharing_writing_alone();
    EXPECT_NE(after, INVALID_HANDLE_VALUE) << ::GetLastError();
    if (after != INVALID_HANDLE_VALUE) ::CloseHandle(after);
    // The run's lock, held from the first write to the close, keeps no such open out either.
    platform::file_lock lock;
    ASSERT_EQ(platform::try_lock(appending, lock), platform::lock_attempt::had);
    const HANDLE locked = open_sharing_writing_alone();
    EXPECT_NE(locked, INVALID_HANDLE_VALUE) << "an open that shares writing alone, beside the lock";
    if (locked != INVALID_HANDLE_VALUE) ::CloseHandle(locked);
    platform::unlock(appending, lock);
    EXPECT_TRUE(platform::close(appending));
    EXPECT_EQ(read_file(figures), "old\r\nnew");
}
#endif

// Closing reports an error where the system reports one: for a handle that is no open file.
TEST_F(platform_layer_test, closing_what_is_not_open_reports_failure) {
    const platform::file_handle closed = platform::open_for_appending(path("figures.txt").c_str());
    ASSERT_NE(closed, platform::no_file);
    ASSERT_TRUE(platform::close(closed));
    for (const platform::file_handle file : {platform::no_file, closed}) {
        SCOPED_TRACE(file);
        EXPECT_FALSE(platform::close(file));
    }
}

TEST_F(platform_layer_test, flushing_takes_a_file_open_for_appending_and_nothing_else) {
    const platform::file_handle file = platform::open_for_appending(path("figures.txt").c_str());
    ASSERT_NE(file, platform::no_file);
    write_all(file, tricky_bytes);
    EXPECT_TRUE(platform::flush_to_disk(file));
    EXPECT_TRUE(platform::flush_to_disk(file)) << "a second flush, with nothing new";
    ASSERT_TRUE(platform::close(file));
    EXPECT_EQ(read_file(path("figures.txt")), tricky_bytes);
    for (const platform::file_handle gone : {platform::no_file, file}) {
        SCOPED_TRACE(gone);
        EXPECT_FALSE(platform::flush_to_disk(gone));
    }
}

#ifndef _WIN32
// A pipe without a writer, or without a reader, would hold an open that waits for the other
// end for ever.
TEST_F(platform_layer_test, reading_and_appending_refuse_a_named_pipe_at_once) {
    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0644), 0);
    const platform::readable_file reading = platform::open_for_reading(path("pipe").c_str());
    if (reading.file != platform::no_file) platform::close(reading.file);
    EXPECT_EQ(reading.file, platform::no_file);
    const platform::file_handle appending = platform::open_for_appending(path("pipe").c_str());
    if (appending != platform::no_file) platform::close(appending);
    EXPECT_EQ(appending, platform::no_file);
}

// Both opens hand over a file that waits for its data as usual, also where an open was made
// without waiting (without /proc, a pipe or a device put in place of the file would hold it): where the file
// system must wait (a share, a locked region), a read or write left non-blocking fails at once (EAGAIN)
// instead.
TEST_F(platform_layer_test, an_opened_file_waits_for_its_data_as_usual) {
    write_file(path("list.txt"), "a\n");
    write_file(path("figures.txt"), "old");
    fs::create_symlink("linked.txt", folder_ / "link.txt");
    struct open_case {
        const char* name;
        bool reading;  // else appending
    };
    for (const open_case c : {open_case{"list.txt", true}, open_case{"figures.txt", false},
                              open_case{"created.txt", false}, open_case{"link.txt", false}}) {
        SCOPED_TRACE(c.name);
        const platform::file_handle file = c.reading ? platform::open_for_reading(path(c.name).c_str()).file
                                                     : platform::open_for_appending(path(c.name).c_str());
        ASSERT_NE(file, platform::no_file);
        const int flags = ::fcntl(static_cast<int>(file), F_GETFL);
        EXPECT_GE(flags, 0);
        EXPECT_EQ(flags & O_NONBLOCK, 0) << "the file was handed over non-blocking";
        EXPECT_TRUE(platform::close(file));
    }
}

// How long a child of the test may take; only a broken call would take it.
constexpr std::chrono::seconds child_patience(20);

// A write that the file-size limit cuts short gives the number of bytes that went in, and the
// file holds exactly those: the caller knows where its line was cut. A write that fits nothing
// fails. The limit is set in a child of its own, with the signal that would end it ignored, as
// prepare_process leaves it. The child's status is the write's result, 255 for a failure.
TEST_F(platform_layer_test, a_write_cut_short_by_the_file_size_limit_gives_the_bytes_that_went_in) {
    const std::string old = "old";
    const std::string line = "0123456789abcdef";
    constexpr int failed = 255;
    struct cut_case {
        const char* name;
        std::size_t room;  // the bytes the limit leaves after `old`
        int result;
    };
    const std::vector<cut_case> cases = {
        {"room for all but one byte", line.size() - 1, static_cast<int>(line.size() - 1)},
        {"room for one byte", 1, 1},
        {"no room", 0, failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(path("figures.txt"), old);
        background_program child(
            [&] {
                const rlimit limit{old.size() + c.room, old.size() + c.room};
                struct sigaction ignore {};
                ignore.sa_handler = SIG_IGN;
                if (::setrlimit(RLIMIT_FSIZE, &limit) != 0 || ::sigaction(SIGXFSZ, &ignore, nullptr) != 0)
                    return 126;
                const platform::file_handle file = platform::open_for_appending("figures.txt");
                if (file == platform::no_file) return 125;
                const std::ptrdiff_t written = platform::write(file, line.data(), line.size());
                platform::close(file);
                return written < 0 ? failed : static_cast<int>(written);
            },
            folder_);
        const program_end end = child.wait(child_patience);
        EXPECT_FALSE(end.timed_out);
        EXPECT_EQ(end.exit_status, c.result);
        EXPECT_EQ(read_file(path("figures.txt")), old + line.substr(0, c.room));
    }
}

// A request to stop that is left to its default is recorded by a handler that has the call it
// interrupts made again by the system (SA_RESTART), so that a read or a write never fails for
// it, not even in a call that does not retry. Looked at in a child of its own, whose signals
// start at their defaults, after prepare_process. The child's status: 1 for no handler, 2 for
// calls left interrupted.
TEST_F(platform_layer_test, each_request_to_stop_is_caught_with_interrupted_calls_made_again) {
    struct signal_case {
        const char* name;
        int signal;
    };
    for (const signal_case c :
         {signal_case{"SIGINT", SIGINT}, signal_case{"SIGTERM", SIGTERM}, signal_case{"SIGHUP", SIGHUP}}) {
        SCOPED_TRACE(c.name);
        background_program child(
            [signal = c.signal] {
                platform::prepare_process();
                struct sigaction now {};
                if (::sigaction(signal, nullptr, &now) != 0) return 3;
                const bool caught = now.sa_handler != SIG_DFL && now.sa_handler != SIG_IGN;
                return (caught ? 0 : 1) | ((now.sa_flags & SA_RESTART) != 0 ? 0 : 2);
            },
            folder_);
        const program_end end = child.wait(child_patience);
        EXPECT_FALSE(end.timed_out);
        EXPECT_EQ(end.exit_status, 0) << "1: left uncaught, 2: interrupted calls not made again";
    }
}

// A handler that the caller set is its own: preparing changes only what was left to the default.
void callers_handler(int) {}

TEST_F(platform_layer_test, preparing_keeps_every_handler_the_caller_set) {
    struct signal_case {
        const char* name;
        int signal;
    };
    for (const signal_case c : {signal_case{"SIGXFSZ", SIGXFSZ}, signal_case{"SIGINT", SIGINT},
                                signal_case{"SIGTERM", SIGTERM}, signal_case{"SIGHUP", SIGHUP}}) {
        SCOPED_TRACE(c.name);
        background_program child(
            [signal = c.signal] {
                struct sigaction own {};
                own.sa_handler = callers_handler;
                sigemptyset(&own.sa_mask);
                if (::sigaction(signal, &own, nullptr) != 0) return 3;
                platform::prepare_process();
                struct sigaction now {};
                if (::sigaction(signal, nullptr, &now) != 0) return 3;
                return now.sa_handler == callers_handler ? 0 : 1;
            },
            folder_);
        const program_end end = child.wait(child_patience);
        EXPECT_FALSE(end.timed_out);
        EXPECT_EQ(end.exit_status, 0) << "1: the caller's handler was replaced";
    }
}

// A refused open leaves no descriptor behind, whatever it took on its way: the lowest free
// descriptor number is the same after every refusal as before.
TEST_F(platform_layer_test, refused_opens_leave_no_descriptor_open) {
    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0644), 0);
    fs::create_directory(folder_ / "folder");
    write_file(path("list.txt"), "a\n");
    fs::create_symlink("list.txt", folder_ / "link.txt");
    const auto lowest_free = [] {
        const int fd = ::dup(0);
        if (fd >= 0) ::close(fd);
        return fd;
    };
    const int before = lowest_free();
    ASSERT_GE(before, 0);
    for (const char* name : {"pipe", "folder", "link.txt", "missing.txt"}) {
        SCOPED_TRACE(name);
        const platform::readable_file reading = platform::open_for_reading(path(name).c_str());
        if (reading.file != platform::no_file) platform::close(reading.file);
        EXPECT_EQ(reading.file, platform::no_file);
        EXPECT_EQ(lowest_free(), before) << "reading";
    }
    for (const char* name : {"pipe", "folder", "missing folder/figures.txt"}) {
        SCOPED_TRACE(name);
        const platform::file_handle appending = platform::open_for_appending(path(name).c_str());
        if (appending != platform::no_file) platform::close(appending);
        EXPECT_EQ(appending, platform::no_file);
        EXPECT_EQ(lowest_free(), before) << "appending";
    }
}

TEST_F(platform_layer_test, appending_follows_a_symbolic_link_to_a_plain_file) {
    write_file(path("real.txt"), "old");
    fs::create_symlink("real.txt", folder_ / "figures.txt");
    const platform::file_handle file = platform::open_for_appending(path("figures.txt").c_str());
    ASSERT_NE(file, platform::no_file);
    write_all(file, "new");
    EXPECT_TRUE(platform::close(file));
    EXPECT_EQ(read_file(path("real.txt")), "oldnew");
}

// An inode number is unique on its own device only: a file on another disk that has the
// same number is another file.
TEST_F(platform_layer_test, same_file_tells_two_disks_apart_when_their_files_share_an_inode_number) {
    const fs::path first_disk = folder_ / "first disk";
    const fs::path second_disk = folder_ / "second disk";
    fs::create_directory(first_disk);
    fs::create_directory(second_disk);
    const tmpfs_mount first(first_disk, 64 * 1024);
    const tmpfs_mount second(second_disk, 64 * 1024);
    if (!first.mounted() || !second.mounted()) GTEST_SKIP() << "mounting a tmpfs is refused (it needs root)";
    // Each the first file of its fresh disk.
    write_file(first_disk / "figures.txt", "old");
    write_file(second_disk / "list.txt", "old");
    struct stat figures_info {};
    struct stat list_info {};
    ASSERT_EQ(::stat((first_disk / "figures.txt").c_str(), &figures_info), 0);
    ASSERT_EQ(::stat((second_disk / "list.txt").c_str(), &list_info), 0);
    ASSERT_NE(figures_info.st_dev, list_info.st_dev);
    if (figures_info.st_ino != list_info.st_ino)
        GTEST_SKIP() << "the first files of two fresh tmpfs mounts get different inode numbers here";

    const platform::file_handle figures = platform::open_for_appending((first_disk / "figures.txt").c_str());
    ASSERT_NE(figures, platform::no_file);
    const platform::readable_file list = platform::open_for_reading((second_disk / "list.txt").c_str());
    ASSERT_NE(list.file, platform::no_file);
    EXPECT_EQ(platform::same_file(list.file, figures), platform::file_sameness::different);
    EXPECT_EQ(platform::same_file(figures, list.file), platform::file_sameness::different);
    EXPECT_TRUE(platform::close(list.file));
    EXPECT_TRUE(platform::close(figures));
}

// Opens `path` for appending under `mask` and closes it again; gives the permissions it
// has afterwards. The umask is the process's own: it is set for the call and restored at once.
mode_t permissions_after_appending_under(mode_t mask, const std::string& path) {
    const mode_t before = ::umask(mask);
    const platform::file_handle file = platform::open_for_appending(path.c_str());
    ::umask(before);
    EXPECT_NE(file, platform::no_file);
    if (file != platform::no_file) {
        EXPECT_TRUE(platform::close(file));
    }
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
}

TEST_F(platform_layer_test, a_created_file_is_readable_and_writable_by_its_user_whatever_the_umask) {
    struct umask_case {
        const char* name;
        mode_t mask;
        mode_t created;  // the permissions of a file the call creates
    };
    const std::vector<umask_case> cases = {
        {"usual umask", 022, 0644},
        {"umask taking the user's write bit", 0277, 0600},
        // Only the read bit is missing: it comes back, and the group and other bits stay as
        // the umask leaves them, not cleared.
        {"umask taking the user's read bit", 0422, 0644},
        {"umask taking everything", 0777, 0600},
        {"umask taking nothing", 0, 0666},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(folder_ / "figures.txt");
        EXPECT_EQ(permissions_after_appending_under(c.mask, path("figures.txt")), c.created);
    }
}

// The links of a chain of `count` links from `first` to `end`: the first leads into
// `folder`, where each of the others leads to the next one beside it, and the last to `end`.
std::vector<std::pair<std::string, std::string>> chain_of_links(int count, const std::string& first,
                                                                const std::string& folder,
                                                                const std::string& end) {
    std::vector<std::pair<std::string, std::string>> links;
    std::string link = first;
    for (int i = 1; i < count; ++i) {
        const std::string next = "link" + std::to_string(i) + ".txt";
        links.emplace_back(link, (i == 1 ? folder + "/" : "") + next);
        link = folder + "/" + next;
    }
    links.emplace_back(link, count == 1 ? folder + "/" + end : end);
    return links;
}

// A relative link target of exactly `size` bytes that leads to `file`: "./" steps, then the
// file.
std::string padded_target(std::size_t size, const std::string& file) {
    std::string target;
    if ((size - file.size()) % 2 != 0) target += "/";  // "x//y" is "x/y"
    while (target.size() + file.size() < size) target.insert(0, "./");
    return target + file;
}

// A symbolic link to a file not there yet is followed, link by link, and the file is made
// where the chain ends, like any file the call creates; a link to a file that exists leaves
// that file's permissions as they are. That holds for every chain the system itself follows
// (up to 40 links) and for a target of any length it takes (up to 4,095 bytes), even where the
// target and its link's folder together would be too long for one path.
TEST_F(platform_layer_test, appending_through_a_symbolic_link_creates_its_missing_target_like_any_file) {
    // The folder of the first link, as the layer sees it, with the slash after it.
    const std::size_t folder_size = path("figures.txt").size() - std::strlen("figures.txt");
    struct link_case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> links;  // link, then where it points
        const char* target;
        mode_t permissions;  // the target's afterwards
    };
    const std::vector<link_case> cases = {
        {"relative, into a folder", {{"figures.txt", "lists/new.txt"}}, "lists/new.txt", 0600},
        {"absolute", {{"figures.txt", path("lists/new.txt")}}, "lists/new.txt", 0600},
        {"to a relative link beside its target",
         {{"figures.txt", "lists/link.txt"}, {"lists/link.txt", "new.txt"}},
         "lists/new.txt",
         0600},
        {"a chain of 4 links", chain_of_links(4, "figures.txt", "lists", "new.txt"), "lists/new.txt", 0600},
        {"a chain of 40 links, the most the system follows",
         chain_of_links(40, "figures.txt", "lists", "new.txt"), "lists/new.txt", 0600},
        {"a target that with its link's folder comes to 4,096 bytes",
         {{"figures.txt", padded_target(4096 - folder_size, "lists/new.txt")}},
         "lists/new.txt",
         0600},
        {"a target of 4,095 bytes, the longest the system takes",
         {{"figures.txt", padded_target(4095, "lists/new.txt")}},
         "lists/new.txt",
         0600},
        {"to a file that exists", {{"figures.txt", "lists/kept.txt"}}, "lists/kept.txt", 0200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(folder_ / "figures.txt");
        fs::remove_all(folder_ / "lists");
        fs::create_directory(folder_ / "lists");
        write_file(path("lists/kept.txt"), "old");
        ASSERT_EQ(::chmod(path("lists/kept.txt").c_str(), 0200), 0);
        for (const auto& [link, target] : c.links) fs::create_symlink(target, folder_ / link);
        EXPECT_EQ(permissions_after_appending_under(0277, path("figures.txt")), c.permissions);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder_ / c.target)));
        for (const auto& link : c.links) {
            EXPECT_TRUE(fs::is_symlink(folder_ / link.first)) << "the link " << link.first << " was replaced";
        }
    }
}

// A relative link's target is taken in its link's folder, which the walk needs to search only,
// as the system's own walk does: a folder its user may search and write but not list (-wx)
// still leads to the missing target, which is made there. Root lists any folder, so this runs
// as nobody.
TEST_F(platform_layer_test, appending_through_a_link_in_a_folder_that_may_be_searched_but_not_listed) {
    if (!running_as_root()) GTEST_SKIP() << "switching to an unprivileged user needs root";
    fs::create_directory(folder_ / "lists");
    fs::create_symlink("lists/link.txt", folder_ / "figures.txt");
    fs::create_symlink("new.txt", folder_ / "lists" / "link.txt");
    ASSERT_EQ(::chmod(folder_.c_str(), 0711), 0);
    ASSERT_EQ(::chmod(path("lists").c_str(), 0333), 0);
    background_program child(
        [figures = path("figures.txt")] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(nobody_id) != 0 || ::setuid(nobody_id) != 0)
                return 2;
            const platform::file_handle file = platform::open_for_appending(figures.c_str());
            return file != platform::no_file && platform::close(file) ? 0 : 1;
        },
        folder_);
    const program_end end = child.wait(child_patience);
    EXPECT_FALSE(end.timed_out);
    EXPECT_EQ(end.exit_status, 0) << "1: nothing opened at the end of the links, 2: could not become nobody";
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder_ / "lists" / "new.txt")));
    ASSERT_EQ(::chmod(path("lists").c_str(), 0700), 0);  // so that the folder can be removed
}

// A file with no permission bits at all is what an NFSv3 server makes of another machine's
// exclusive create until that client gives it its mode: the open for appending waits up to a
// second for the mode, and gets the file once it has one; without one it is refused after
// that, as is a file whose mode refuses the user. Root opens any file, so this runs as nobody.
TEST_F(platform_layer_test, appending_to_a_file_without_permission_bits_waits_a_moment_for_its_mode) {
    if (!running_as_root()) GTEST_SKIP() << "switching to an unprivileged user needs root";
    ASSERT_EQ(::chmod(folder_.c_str(), 0755), 0);
    struct mode_case {
        const char* name;
        mode_t mode;        // the file's mode when the open starts
        bool given_a_mode;  // 0644 a tenth of a second later
        int status;         // the child's: 0 opened, 1 refused
    };
    const std::vector<mode_case> cases = {
        {"no permission bits, then its mode", 0, true, 0},
        {"no permission bits for good", 0, false, 1},
        {"read-only to its user", 0444, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path figures = path("figures.txt");
        fs::remove(figures);
        write_file(figures, "old\r\n");
        ASSERT_EQ(::chown(figures.c_str(), nobody_id, nobody_id), 0);
        ASSERT_EQ(::chmod(figures.c_str(), c.mode), 0);
        background_program child(
            [&figures] {
                if (::setgroups(0, nullptr) != 0 || ::setgid(nobody_id) != 0 || ::setuid(nobody_id) != 0)
                    return 2;
                const platform::file_handle file = platform::open_for_appending(figures.c_str());
                return file != platform::no_file && platform::close(file) ? 0 : 1;
            },
            folder_);
        if (c.given_a_mode) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ASSERT_EQ(::chmod(figures.c_str(), 0644), 0);
        }
        const program_end end = child.wait(child_patience);
        EXPECT_FALSE(end.timed_out);
        EXPECT_EQ(end.exit_status, c.status) << "0: opened, 1: refused, 2: could not become nobody";
    }
}

// Where the system has no locks of an open file's own (F_OFD_SETLK answers EINVAL, as before
// Linux 3.15), the run's lock is the process's: held through the look at the file's ends, which
// the close of any descriptor of the file would end, and let go at unlock. The child refuses
// itself those locks by a seccomp filter; another process asks whether the byte is locked.
TEST_F(platform_layer_test, without_locks_of_an_open_file_the_process_lock_holds_through_the_look) {
    write_file(path("figures.txt"), "old\r\n");
    int locked[2];
    int go[2];
    ASSERT_EQ(::pipe2(locked, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    const std::string figures = path("figures.txt");
    background_program child(
        [&] {
            sock_filter no_open_file_locks[] = {
                BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fcntl, 0, 3),
                BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])),
                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, F_OFD_SETLK, 0, 1),
                BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
                BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            };
            sock_fprog program{static_cast<unsigned short>(std::size(no_open_file_locks)),
                               no_open_file_locks};
            if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
                ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0)
                return 3;
            const platform::file_handle file = platform::open_for_appending(figures.c_str());
            platform::file_lock lock;
            if (file == platform::no_file || platform::try_lock(file, lock) != platform::lock_attempt::had)
                return 1;
            if (lock.own == platform::no_file) return 3;  // the filter did not act: a lock of the open file
            platform::file_ends ends;
            if (!platform::look_at_ends(file, lock, ends) || ends.size != 5) return 2;
            char byte = 'l';
            if (::write(locked[1], &byte, 1) != 1) return 4;
            pollfd told{go[0], POLLIN, 0};
            if (::poll(&told, 1, 20000) != 1 || ::read(go[0], &byte, 1) != 1) return 5;
            platform::unlock(file, lock);
            if (::write(locked[1], &byte, 1) != 1) return 4;
            if (::poll(&told, 1, 20000) != 1 || ::read(go[0], &byte, 1) != 1) return 5;
            return platform::close(file) ? 0 : 6;
        },
        folder_);
    ::close(locked[1]);
    ::close(go[0]);
    // Whether another open file could lock the byte the run's lock covers.
    const auto byte_is_locked = [&figures] {
        const int fd = ::open(figures.c_str(), O_RDWR | O_CLOEXEC);
        struct flock asked {};
        asked.l_type = F_WRLCK;
        asked.l_whence = SEEK_SET;
        asked.l_start = std::numeric_limits<off_t>::max();
        asked.l_len = 1;
        const bool held = fd >= 0 && ::fcntl(fd, F_OFD_GETLK, &asked) == 0 && asked.l_type != F_UNLCK;
        if (fd >= 0) ::close(fd);
        return held;
    };
    char byte = 0;
    pollfd told{locked[0], POLLIN, 0};
    const bool locked_now = ::poll(&told, 1, 20000) == 1 && ::read(locked[0], &byte, 1) == 1;
    bool unlocked_now = false;
    if (locked_now) {
        EXPECT_TRUE(byte_is_locked()) << "the lock did not hold through the look";
        EXPECT_EQ(::write(go[1], "g", 1), 1);
        unlocked_now = ::poll(&told, 1, 20000) == 1 && ::read(locked[0], &byte, 1) == 1;
        EXPECT_TRUE(unlocked_now && !byte_is_locked()) << "unlock did not let go of the lock";
        if (unlocked_now) {
            EXPECT_EQ(::write(go[1], "g", 1), 1);
        }
    }
    ::close(locked[0]);
    ::close(go[1]);
    const program_end end = child.wait(child_patience);
    if (!locked_now && end.exit_status == 3)
        GTEST_SKIP() << "this system (or an emulator) does not take a seccomp filter for the child";
    EXPECT_FALSE(end.timed_out);
    EXPECT_EQ(end.exit_status, 0) << "1: no lock, 2: no look, 4-5: no word with the test, 6: close failed";
}

// Past the longest chain the system follows it refuses the path itself, so no file may be
// made anywhere along it.
TEST_F(platform_layer_test, appending_through_a_chain_longer_than_the_system_follows_makes_nothing) {
    fs::create_directory(folder_ / "lists");
    for (const auto& [link, target] : chain_of_links(41, "figures.txt", "lists", "new.txt"))
        fs::create_symlink(target, folder_ / link);
    const platform::file_handle file = platform::open_for_appending(path("figures.txt").c_str());
    if (file != platform::no_file) platform::close(file);
    EXPECT_EQ(file, platform::no_file);
    for (const auto& entry : fs::directory_iterator(folder_ / "lists"))
        EXPECT_TRUE(fs::is_symlink(entry.symlink_status())) << entry.path() << " was made";
    EXPECT_TRUE(fs::is_symlink(folder_ / "figures.txt"));
}

// A chain the system still follows when the call starts, but that grows by one link at its end
// while the call walks it (a link put where the missing file was, while the first create is
// held back), is refused too: the walk counts its links, up to the system's own limit.
TEST_F(platform_layer_test,
       appending_through_a_chain_that_grows_past_the_limit_during_the_walk_makes_nothing) {
    fs::create_directory(folder_ / "lists");
    for (const auto& [link, target] : chain_of_links(40, "figures.txt", "lists", "new.txt"))
        fs::create_symlink(target, folder_ / link);
    // In a child of its own, whose creating opens the test holds; its status says whether the
    // open gave a file.
    held_creates held;
    background_program child(
        [] { return platform::open_for_appending("figures.txt") == platform::no_file ? 0 : 1; }, folder_,
        &held);
    if (!held.take_over_from_child(child_patience))
        GTEST_SKIP() << "this system does not hold a call's opens for a test (seccomp's user notification)";
    ASSERT_TRUE(held.wait_for_create(child_patience)) << "the walk created nothing";
    fs::create_symlink("beyond.txt", folder_ / "lists/new.txt");
    held.let_it_run();
    while (held.wait_for_create(child_patience)) held.let_it_run();
    const program_end end = child.wait(child_patience);
    EXPECT_FALSE(end.timed_out);
    EXPECT_EQ(end.exit_status, 0) << "a file was opened at the end of the chain";
    for (const auto& entry : fs::directory_iterator(folder_ / "lists"))
        EXPECT_TRUE(fs::is_symlink(entry.symlink_status())) << entry.path() << " was made";
    EXPECT_TRUE(fs::is_symlink(folder_ / "figures.txt"));
}

TEST_F(platform_layer_test, appending_never_changes_an_existing_files_permissions) {
    write_file(path("figures.txt"), "old");
    ASSERT_EQ(::chmod(path("figures.txt").c_str(), 0200), 0);  // writable, not readable
    EXPECT_EQ(permissions_after_appending_under(0277, path("figures.txt")), 0200U);
}
#endif

}  // namespace
