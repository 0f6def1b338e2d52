// The file-system layer of the platform the tests run on, over real files: what each open
// accepts and refuses, that the bytes pass untranslated, that appends land at the end the
// file has at that moment, and that neither kind of open locks others out.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "file_bytes.h"
#include "platform/platform.h"
#include "temp_folder.h"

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
    static std::string read_all(platform::file_id file) {
        std::string bytes;
        char block[512];
        std::ptrdiff_t got = 0;
        while ((got = platform::read(file, block, sizeof block)) > 0) bytes.append(block, got);
        EXPECT_EQ(got, 0) << "a read error instead of the end of the file";
        return bytes;
    }
    static void write_all(platform::file_id file, const std::string& bytes) {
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
    const platform::file_id file = platform::open_for_reading(path("list.txt").c_str()).file;
    ASSERT_NE(file, platform::no_file);
    EXPECT_EQ(read_all(file), tricky_bytes);
    char after_the_end = 0;
    EXPECT_EQ(platform::read(file, &after_the_end, 1), 0);
    EXPECT_TRUE(platform::close(file));
    EXPECT_EQ(read_file(path("list.txt")), tricky_bytes);
}

TEST_F(platform_layer_test, a_file_open_for_reading_stays_open_to_other_readers_and_writers) {
    write_file(path("list.txt"), "first\n");
    const platform::file_id file = platform::open_for_reading(path("list.txt").c_str()).file;
    ASSERT_NE(file, platform::no_file);
    const platform::file_id second = platform::open_for_reading(path("list.txt").c_str()).file;
    ASSERT_NE(second, platform::no_file);
    append_file(path("list.txt"), "second\n");
    const platform::file_id appender = platform::open_for_appending(path("list.txt").c_str());
    ASSERT_NE(appender, platform::no_file);
    write_all(appender, "third\n");
    EXPECT_TRUE(platform::close(appender));
    EXPECT_EQ(read_all(file), "first\nsecond\nthird\n");
    EXPECT_TRUE(platform::close(file));
    EXPECT_TRUE(platform::close(second));
}

TEST_F(platform_layer_test, appending_creates_a_missing_file_empty_and_writable) {
    const platform::file_id file = platform::open_for_appending(path("figures.txt").c_str());
    ASSERT_NE(file, platform::no_file);
    EXPECT_TRUE(platform::move_to_start(file));
    EXPECT_TRUE(platform::close(file));
    ASSERT_TRUE(fs::is_regular_file(folder_ / "figures.txt"));
    EXPECT_EQ(fs::file_size(folder_ / "figures.txt"), 0u);
    EXPECT_NE(fs::status(folder_ / "figures.txt").permissions() & fs::perms::owner_write, fs::perms::none);
}

TEST_F(platform_layer_test, every_write_lands_at_the_end_the_file_has_then) {
    write_file(path("figures.txt"), "old");
    const platform::file_id file = platform::open_for_appending(path("figures.txt").c_str());
    ASSERT_NE(file, platform::no_file);
    ASSERT_TRUE(platform::move_to_start(file));  // never truncates, and writes ignore the position
    write_all(file, tricky_bytes);
    EXPECT_EQ(read_file(path("figures.txt")), "old" + tricky_bytes);  // others may read meanwhile

    // Another appender, and a writer of its own, add to the file while it stays open.
    const platform::file_id other = platform::open_for_appending(path("figures.txt").c_str());
    ASSERT_NE(other, platform::no_file);
    write_all(other, "<other>");
    EXPECT_TRUE(platform::close(other));
    append_file(path("figures.txt"), "<stream>");
    write_all(file, "new");
    EXPECT_TRUE(platform::close(file));
    EXPECT_EQ(read_file(path("figures.txt")), "old" + tricky_bytes + "<other><stream>new");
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
    const platform::file_id file =
        privileged ? platform::no_file : platform::open_for_appending(figures.string().c_str());
    if (file != platform::no_file) platform::close(file);
    fs::permissions(figures, fs::perms::owner_write, fs::perm_options::add);  // lets TearDown remove it
    if (privileged) GTEST_SKIP() << "this user may write to read-only files";
    EXPECT_EQ(file, platform::no_file);
    EXPECT_EQ(read_file(figures.string()), "old");
}

}  // namespace
