// The registration run of the program, over the in-memory platform, under read errors,
// short reads, write faults, failing releases and a refused positioning at each call in
// turn. The figure list must always end as its old content followed by a prefix of the
// pack's lines, and the pack list must be read as far as the faults let it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "fresh_text.h"
#include "state_printer.h"
#include "text_line_files.h"

// The program's entry point, renamed for the tests (see tests/CMakeLists.txt).
int run_installer();

namespace {

using support_pack::line_reader;
using support_pack::stream_state;

const std::string pack_list = "group21_figures.txt";
const std::string figure_list = "../figure_list.txt";
// Its last line has no line end: the first write of a run ends it with CR LF.
const std::string old_content = "old\r\nunended";

// A pack list of mixed lines: CR LF and LF line ends, an empty line, a CR inside a line,
// a zero byte, lines of 254 and 300 bytes and one of 600 that split into pieces, and a last
// line without a line end.
std::string mixed_pack() {
    return "first\r\n\nsecond\n" + fresh_text(254, 11) + "\r\n" + fresh_text(300, 12) + "\ntab\tand\rcr\r\n" +
           std::string("ze\0ro\n", 6) + fresh_text(600, 13) + "\r\n" + fresh_text(40, 14) + "\nlast";
}

// What a run appends for a given pack list, worked out byte by byte, one entry per write:
// CR dropped, nothing from the first 0x1A on, every line cut into pieces of at most 254
// bytes (an empty piece after a line end that closes a whole number of them), each piece up
// to its first zero byte and then CR LF, in one write; the first write begins with the CR LF
// that ends the old content's cut last line.
std::vector<std::string> writes_for(const std::string& pack) {
    std::string data;
    for (const char byte : pack) {
        if (byte == '\x1a') break;
        if (byte != '\r') data += byte;
    }
    std::vector<std::string> writes;
    const auto emit = [&writes](const std::string& piece) {
        writes.push_back(piece.substr(0, piece.find('\0')) + "\r\n");
    };
    constexpr std::size_t piece_size = 254;
    for (std::size_t at = 0; at < data.size();) {
        const std::size_t lf = data.find('\n', at);
        const std::size_t end = lf == std::string::npos ? data.size() : lf;
        const std::size_t whole = (end - at) / piece_size;
        for (std::size_t k = 0; k < whole; ++k) emit(data.substr(at + k * piece_size, piece_size));
        if (lf != std::string::npos || (end - at) % piece_size != 0) {
            emit(data.substr(at + whole * piece_size, end - at - whole * piece_size));
        }
        at = lf == std::string::npos ? data.size() : lf + 1;
    }
    if (!writes.empty()) writes.front().insert(0, "\r\n");
    return writes;
}

std::string appended_for(const std::string& pack) {
    std::string out;
    for (const auto& write : writes_for(pack)) out += write;
    return out;
}

// What a run appends when a read error strikes right after `pack`, the bytes read before it:
// the same less the piece that was being built, which the reader drops. That piece is the
// last one when the data ends neither at a line end nor at a full piece.
std::string appended_before_read_error(const std::string& pack) {
    std::vector<std::string> writes = writes_for(pack);
    std::string data;
    for (const char byte : pack) {
        if (byte == '\x1a') break;
        if (byte != '\r') data += byte;
    }
    const std::size_t lf = data.rfind('\n');
    const std::size_t last_line = lf == std::string::npos ? data.size() : data.size() - lf - 1;
    if (last_line % 254 != 0) writes.pop_back();
    std::string out;
    for (const auto& write : writes) out += write;
    return out;
}

std::vector<std::size_t> write_sizes_for(const std::string& pack) {
    std::vector<std::size_t> sizes;
    for (const auto& write : writes_for(pack)) sizes.push_back(write.size());
    return sizes;
}

class registration_run_fault_test : public ::testing::Test {
   protected:
    void SetUp() override { lay_out(); }
    void TearDown() override {
        EXPECT_EQ(world().open_handles, 0);
        EXPECT_EQ(world().open_folders, 0);
    }

    static fake_platform::world& world() { return fake_platform::the_world(); }

    static void lay_out(const std::string& pack = mixed_pack()) {
        fake_platform::reset();
        world().files[pack_list].bytes = pack;
        world().files[figure_list].bytes = old_content;
    }

    // Runs the program; gives what it appended to the figure list after checking that the
    // old content is still there.
    static std::string run() {
        EXPECT_EQ(run_installer(), 0);
        const std::string& file = world().files[figure_list].bytes;
        EXPECT_EQ(file.substr(0, old_content.size()), old_content);
        return file.size() < old_content.size() ? "" : file.substr(old_content.size());
    }

    // The number of reads a run without faults makes.
    static int clean_reads() {
        const auto w = world();
        run();
        const int reads = world().reads;
        world() = w;
        return reads;
    }

    int schedules_ = 0;
};

TEST_F(registration_run_fault_test, the_model_agrees_with_a_run_without_faults) {
    EXPECT_EQ(run(), appended_for(mixed_pack()));
    EXPECT_EQ(world().write_sizes, write_sizes_for(mixed_pack())) << "not one write per piece";
    EXPECT_EQ(run_installer(), 0);  // a second run appends it all again, to a list that ends well
    EXPECT_EQ(world().files[figure_list].bytes,
              old_content + appended_for(mixed_pack()) + appended_for(mixed_pack()).substr(2));
}

// A read that reports the end early cuts the pack list where it strikes: the run appends what
// came before, as if the file ended there. A read error cuts it too, but drops the piece that
// was being built, which may be only the first part of a line: what is appended are the whole
// lines (and whole pieces of long ones) that came before. Either way nothing more is read.
TEST_F(registration_run_fault_test, read_fault_at_each_block_ends_the_pack_list_there) {
    const std::string pack = mixed_pack();
    for (const std::size_t block : {512, 100, 7}) {
        lay_out();
        world().read_block = block;
        const int reads = clean_reads();
        for (int n = 1; n <= reads + 1; ++n) {
            for (const int kind : {0, 1, 2}) {  // an error once, an error for good, nothing delivered
                if (HasFailure()) return;       // the first schedule that fails tells enough
                SCOPED_TRACE("reads of " + std::to_string(block) + ", read " + std::to_string(n) +
                             (kind == 2   ? " delivers nothing"
                              : kind == 1 ? " fails for good"
                                          : " fails once"));
                ++schedules_;
                lay_out();
                world().read_block = block;
                if (kind == 2) {
                    world().read_schedule.assign(n, static_cast<std::ptrdiff_t>(block));
                    world().read_schedule.back() = 0;
                } else {
                    world().read_error = {n, kind == 1};
                }
                const std::size_t cut = std::min(pack.size(), static_cast<std::size_t>(n - 1) * block);
                const bool error_strikes = kind != 2 && n <= reads;
                EXPECT_EQ(run(), error_strikes ? appended_before_read_error(pack.substr(0, cut))
                                               : appended_for(pack.substr(0, cut)));
                EXPECT_EQ(world().reads, std::min(n, reads));

                // The reader itself: once the data has run out, every later read adds failed,
                // stores only the zero byte and reads nothing.
                world().reads = 0;
                line_reader reader;
                reader.open(pack_list.c_str());
                char line[256];
                while (!reader.state().failed_or_broken()) reader.read_line(line, 255, '\n');
                for (int again = 0; again < 2; ++again) {
                    line[0] = 'x';
                    reader.read_line(line, 255, '\n');
                    EXPECT_EQ(line[0], '\0');
                    EXPECT_EQ(reader.state(), (stream_state{.end = true, .failed = true}));
                }
                EXPECT_EQ(world().reads, std::min(n, reads));
                reader.close();
            }
        }
    }
    RecordProperty("fault_schedules", schedules_);
}

// A read may deliver fewer bytes than asked at any point, and even split a CR LF pair:
// nothing is lost and nothing changes.
TEST_F(registration_run_fault_test, short_read_of_every_length_changes_nothing) {
    const std::string expected = appended_for(mixed_pack());
    const int reads = clean_reads();
    for (int n = 1; n <= reads; ++n) {
        for (std::ptrdiff_t k = 1; k < static_cast<std::ptrdiff_t>(line_reader::block_size); ++k) {
            SCOPED_TRACE("read " + std::to_string(n) + " delivers " + std::to_string(k) + " bytes");
            ++schedules_;
            lay_out();
            world().read_schedule.assign(n, static_cast<std::ptrdiff_t>(line_reader::block_size));
            world().read_schedule.back() = k;
            ASSERT_EQ(run(), expected);
        }
    }
    RecordProperty("fault_schedules", schedules_);
}

// A write that goes wrong never stops the run from reading the pack list to its end. After
// a fault that strikes once, the line it struck is made up for at the next end_line, and
// the lines given while the appender was broken are dropped; after a fault that persists,
// nothing more gets in.
TEST_F(registration_run_fault_test, write_fault_at_each_write_keeps_reading_to_the_end) {
    const std::string expected = appended_for(mixed_pack());
    const int reads = clean_reads();
    const std::vector<std::size_t> sizes = write_sizes_for(mixed_pack());
    for (std::size_t n = 1; n <= sizes.size(); ++n) {
        std::size_t before = 0;
        for (std::size_t i = 0; i + 1 < n; ++i) before += sizes[i];
        // An error, nothing taken, one byte, and all but the LF of the line end.
        const auto all_but_lf = static_cast<std::ptrdiff_t>(sizes[n - 1]) - 1;
        for (const std::ptrdiff_t accepts :
             {std::ptrdiff_t{-1}, std::ptrdiff_t{0}, std::ptrdiff_t{1}, all_but_lf}) {
            for (const bool persists : {false, true}) {
                if (HasFailure()) return;
                SCOPED_TRACE("write " + std::to_string(n) +
                             (accepts < 0 ? " fails" : " takes " + std::to_string(accepts)) +
                             (persists ? " for good" : " once"));
                ++schedules_;
                lay_out();
                world().write_fault = {static_cast<int>(n), persists};
                world().write_fault_accepts = accepts;
                const std::string appended = run();
                EXPECT_EQ(world().reads, reads) << "the pack list was not read to its end";
                ASSERT_EQ(appended, expected.substr(0, appended.size()));
                const std::size_t got_in =
                    before + static_cast<std::size_t>(std::max<std::ptrdiff_t>(accepts, 0));
                if (persists && accepts <= 0) {
                    EXPECT_EQ(appended.size(), got_in);
                } else if (!persists) {
                    // Up to the end of the line the fault struck (past the CR LF that ends
                    // the old content, which begins the first write).
                    EXPECT_EQ(appended.size(), expected.find("\r\n", std::max<std::size_t>(before, 2)) + 2);
                } else {
                    EXPECT_GE(appended.size(), got_in);
                }
            }
        }
    }
    RecordProperty("fault_schedules", schedules_);
}

TEST_F(registration_run_fault_test, failing_release_of_either_file_loses_nothing) {
    const std::string expected = appended_for(mixed_pack());
    for (const int which : {1, 2}) {  // the reader is closed first, then the appender
        for (const bool persists : {false, true}) {
            SCOPED_TRACE(std::string(which == 1 ? "pack list" : "figure list") +
                         (persists ? ", for good" : ", once"));
            lay_out();
            world().close_error = {which, persists};
            EXPECT_EQ(run(), expected);
            EXPECT_EQ(world().closes, 2);
        }
    }
}

// A request to stop that comes while a line is written lets that line finish, then ends the
// run before anything more is read; both files are released, and the process is then ended by
// the request. A run that no request reaches is never ended by one.
TEST_F(registration_run_fault_test, stop_during_each_write_keeps_that_line_and_reads_no_more) {
    const std::vector<std::string> writes = writes_for(mixed_pack());
    for (std::size_t n = 0; n <= writes.size(); ++n) {
        SCOPED_TRACE(n == 0 ? "no stop" : "stop during write " + std::to_string(n));
        lay_out();
        world().stop_during_write = static_cast<int>(n);
        std::string expected;
        for (std::size_t i = 0; i < (n == 0 ? writes.size() : n); ++i) expected += writes[i];
        EXPECT_EQ(run(), expected);
        EXPECT_EQ(world().reads_after_stop, 0) << "read on after the request to stop";
        EXPECT_EQ(world().closes, 2);
        EXPECT_EQ(world().ends_by_stop, n == 0 ? 0 : 1);
    }
}

// A request to stop that comes while an open waits (for a lease another process holds, say)
// ends the run once that wait is over: no later open starts, nothing is read past the start
// of the pack list or written, and the process is then ended by the request. Short of a stop,
// the figure list is opened, and made, whatever became of the pack list.
TEST_F(registration_run_fault_test, stop_during_an_open_starts_no_later_open) {
    struct open_case {
        const char* name;
        bool pack_list_there;
        int stop_during_open;  // 1: the pack list's, 2: the figure list's; 0: none
        int opens;
        bool figure_list_made;
        int ends_by_stop;
        int reads_after_stop;  // the start of the pack list, which its open reads, at most
        std::string appended;
    };
    const std::vector<open_case> cases = {
        // The figure list is made by the run: it owes no line end before the first line.
        {"no stop", true, 0, 2, true, 0, 0, appended_for(mixed_pack()).substr(2)},
        {"a stop while the pack list's open waits", true, 1, 1, false, 1, 1, ""},
        {"a stop while the figure list's open waits", true, 2, 2, true, 1, 0, ""},
        {"no pack list, no stop: the figure list is made all the same", false, 0, 2, true, 0, 0, ""},
        {"no pack list, a stop while its open waits", false, 1, 1, false, 1, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lay_out();
        world().files.erase(figure_list);
        if (!c.pack_list_there) world().files.erase(pack_list);
        world().stop_during_open = c.stop_during_open;
        EXPECT_EQ(run_installer(), 0);
        EXPECT_EQ(world().opens, c.opens);
        EXPECT_EQ(world().ends_by_stop, c.ends_by_stop);
        EXPECT_EQ(world().reads_after_stop, c.reads_after_stop) << "read on after the request to stop";
        ASSERT_EQ(world().files.contains(figure_list), c.figure_list_made);
        if (c.figure_list_made) {
            EXPECT_EQ(world().files[figure_list].bytes, c.appended);
        }
        EXPECT_EQ(world().open_handles, 0);
        EXPECT_EQ(world().open_folders, 0);
    }
}

TEST_F(registration_run_fault_test, refused_positioning_writes_nothing_but_reads_everything) {
    const int reads = clean_reads();
    world().refuse_move = true;
    EXPECT_EQ(run(), "");
    EXPECT_EQ(world().writes, 0);
    EXPECT_EQ(world().reads, reads);
}

// A pack list that is the figure list by another name would read back what it appends.
TEST_F(registration_run_fault_test, pack_list_that_is_the_figure_list_appends_nothing) {
    world().files.erase(pack_list);
    world().links[pack_list] = figure_list;
    EXPECT_EQ(run(), "");
    EXPECT_EQ(world().files[figure_list].bytes, old_content);
    EXPECT_EQ(world().reads, 1);  // the start of the file, which the reader reads as it opens
    EXPECT_EQ(world().writes, 0);
}

// Where the file system cannot tell two files apart, the lists are taken to be two files: a
// pack installs, and a pack list that is the figure list after all is read only up to the
// size it had when it was opened, so its lines arrive once more and no more.
TEST_F(registration_run_fault_test, lists_that_cannot_be_told_apart_are_taken_for_two_files) {
    world().identity_unknown = true;
    EXPECT_EQ(run(), appended_for(mixed_pack()));

    lay_out();
    world().identity_unknown = true;
    world().files.erase(pack_list);
    world().links[pack_list] = figure_list;
    EXPECT_EQ(run(), appended_for(old_content));
}

}  // namespace
