// The line appender under every write fault that can be scheduled: an error, a write that
// takes nothing and a short write of every length, on each write of a small run in turn,
// once alone and once for good. Whatever happens, the file must hold its old content
// followed by a prefix of the run's output with no byte twice, and the state must follow
// the failures the platform reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fake_platform.h"
#include "fresh_text.h"
#include "state_printer.h"
#include "text_line_files.h"

namespace {

using support_pack::line_appender;
using support_pack::stream_state;

constexpr stream_state good{};
constexpr stream_state broken{.broken = true};
constexpr stream_state failed{.failed = true};

// One step of the run: a text handed to write_text, or an end_line, and the writes it makes
// when nothing goes wrong: one per push, each of the pushed bytes in their CR LF form.
struct step {
    bool ends_line = false;
    std::string text;
    std::vector<std::size_t> writes;
};

// The run, and the one write that close or destruction makes for its last text.
struct run_table {
    std::vector<step> steps;
    std::vector<std::size_t> final_writes;
};

// The first write begins with the CR LF that ends the old content's cut last line. Short
// lines, a line with a CR before its line end and one with an LF inside its text,
// 254-byte pieces, a line whose line end fills the pending buffer, one that fills it exactly
// so that its line end finds it full, one that overflows it inside write_text, and a last
// text without a line end that only close or destruction pushes.
run_table the_run() {
    run_table table;
    const auto line = [&table](const std::string& text, std::vector<std::size_t> text_writes,
                               std::vector<std::size_t> line_end_writes) {
        table.steps.push_back({false, text, std::move(text_writes)});
        table.steps.push_back({true, "", std::move(line_end_writes)});
    };
    line("a1", {}, {2 + 4});
    line("", {}, {2});
    line(fresh_text(254, 1), {}, {256});
    line("b\r", {}, {4});
    line("c\nd", {}, {6});
    line(fresh_text(254, 2), {}, {256});
    line(fresh_text(511, 3), {}, {513});
    line(fresh_text(512, 4), {}, {512, 2});
    line(fresh_text(600, 5), {512}, {90});
    line("e", {}, {3});
    table.steps.push_back({false, "tail", {}});
    table.final_writes = {4};
    return table;
}

// Its last line has no line end: the appender's first write ends it with CR LF.
const std::string old_content = "old line\r\nno line end";

enum class ending { close, destruction };

// What the run writes when nothing goes wrong, worked out from the table, and where each step
// leaves the file.
struct clean_run {
    std::string output;                     // the bytes appended after the old content
    std::vector<std::size_t> write_sizes;   // every write, in order
    std::vector<int> writes_after;          // the number of writes once each step is done
    std::vector<std::size_t> length_after;  // the bytes appended once each step is done
    std::vector<bool> finds_buffer_full;    // an end_line whose line feed must push first
};

clean_run run_without_faults(const run_table& run) {
    clean_run clean;
    clean.output = "\r\n";  // the line end owed to the old content
    std::size_t pending = 0;
    std::size_t length = 0;
    const auto add_writes = [&](const std::vector<std::size_t>& writes) {
        for (const std::size_t size : writes) {
            clean.write_sizes.push_back(size);
            length += size;
        }
    };
    for (const step& s : run.steps) {
        clean.finds_buffer_full.push_back(s.ends_line && pending == line_appender::pending_size);
        if (s.ends_line) {
            clean.output += "\r\n";
            pending = 0;
        } else {
            for (const char byte : s.text)
                clean.output += byte == '\n' ? std::string("\r\n") : std::string(1, byte);
            for (std::size_t left = s.text.size(); left > 0;) {
                if (pending == line_appender::pending_size) pending = 0;  // pushed to make room
                const std::size_t fit = std::min(left, line_appender::pending_size - pending);
                pending += fit;
                left -= fit;
            }
        }
        add_writes(s.writes);
        clean.writes_after.push_back(static_cast<int>(clean.write_sizes.size()));
        clean.length_after.push_back(length);
    }
    add_writes(run.final_writes);
    clean.writes_after.push_back(static_cast<int>(clean.write_sizes.size()));
    return clean;
}

struct schedule {
    int at_write;            // the first write that goes wrong, counted from 1
    std::ptrdiff_t accepts;  // -1: the write reports an error; else it takes this many bytes
    bool persists;           // every later write goes wrong the same way
    ending end;
};

std::string describe(const schedule& s) {
    return "write " + std::to_string(s.at_write) +
           (s.accepts < 0 ? std::string(" reports an error") : " takes " + std::to_string(s.accepts)) +
           (s.persists ? ", for good" : ", once") +
           (s.end == ending::close ? ", then close" : ", then destruction");
}

// Every byte written before the failing write, plus what that write took.
std::size_t bytes_through_fault(const clean_run& clean, const schedule& s) {
    std::size_t bytes = 0;
    for (int i = 0; i < s.at_write - 1; ++i) bytes += clean.write_sizes[i];
    return bytes + static_cast<std::size_t>(std::max<std::ptrdiff_t>(s.accepts, 0));
}

// The state after a write_text or an end_line, and after a close, as the table of states
// has it, given whether one of the call's writes went wrong.
stream_state after_step(stream_state state, bool a_write_failed) {
    if (a_write_failed) state.broken = true;
    return state;
}

stream_state after_close(stream_state state, bool a_write_failed) {
    if (!a_write_failed) return good;
    state.failed = true;
    return state;
}

class appender_fault_test : public ::testing::Test {
   protected:
    void SetUp() override { fake_platform::reset(); }

    // Runs the steps under the schedule and checks the file and the state after each step.
    // Gives the bytes appended after the old content.
    std::string run_under(const std::vector<step>& run, const clean_run& clean, const schedule& s) {
        fake_platform::reset();
        auto& w = fake_platform::the_world();
        w.files["list"].bytes = old_content;
        w.write_fault = {s.at_write, s.persists};
        w.write_fault_accepts = s.accepts;
        stream_state expected = good;
        {
            line_appender appender;
            appender.open("list");
            EXPECT_EQ(appender.state(), good);
            for (std::size_t i = 0; i < run.size(); ++i) {
                const int writes_before = w.writes;
                if (run[i].ends_line) {
                    appender.end_line();
                } else {
                    appender.write_text(run[i].text.c_str());
                }
                expected = after_step(expected, a_write_failed_since(writes_before));
                EXPECT_EQ(appender.state(), expected) << "after step " << i;
                // Before the fault the run is the clean run, write for write.
                if (w.writes < s.at_write) {
                    EXPECT_EQ(w.writes, clean.writes_after[i]);
                }
            }
            if (s.end == ending::close) {
                const int writes_before = w.writes;
                appender.close();
                expected = after_close(expected, a_write_failed_since(writes_before));
                EXPECT_EQ(appender.state(), expected) << "after close";
                appender.close();  // a second close finds no file
                expected.failed = true;
                EXPECT_EQ(appender.state(), expected) << "after the second close";
            }
        }
        EXPECT_EQ(w.open_handles, 0);
        if (s.at_write > clean.writes_after.back()) {
            EXPECT_EQ(w.write_sizes, clean.write_sizes) << "not the writes of the table";
        }
        const std::string& file = w.files["list"].bytes;
        EXPECT_EQ(file.substr(0, old_content.size()), old_content) << "the old content changed";
        if (file.size() > old_content.size()) {
            EXPECT_EQ(w.files["list"].durable, file.size())
                << "bytes that reached the file are not all flushed";
        }
        return file.size() < old_content.size() ? "" : file.substr(old_content.size());
    }

    static bool a_write_failed_since(int writes_before) {
        const auto& w = fake_platform::the_world();
        for (std::size_t i = static_cast<std::size_t>(writes_before); i < w.write_results.size(); ++i) {
            if (w.write_results[i] != static_cast<std::ptrdiff_t>(w.write_sizes[i])) return true;
        }
        return false;
    }
};

TEST_F(appender_fault_test, every_write_fault_leaves_old_content_and_a_prefix_without_duplicates) {
    const run_table table = the_run();
    const std::vector<step>& run = table.steps;
    const clean_run clean = run_without_faults(table);
    const int total_writes = clean.writes_after.back();
    // The table's writes carry exactly the run's output, "tail" in the final push.
    ASSERT_EQ(clean.output.size(), clean.length_after[run.size() - 1] + 4);

    std::vector<schedule> schedules;
    for (int n = 1; n <= total_writes + 1; ++n) {
        std::vector<std::ptrdiff_t> outcomes = {-1, 0};
        if (n <= total_writes) {
            const auto size = static_cast<std::ptrdiff_t>(clean.write_sizes[n - 1]);
            for (std::ptrdiff_t k = 1; k < size; ++k) outcomes.push_back(k);
        }
        for (const std::ptrdiff_t accepts : outcomes) {
            for (const bool persists : {false, true}) {
                for (const ending end : {ending::close, ending::destruction}) {
                    schedules.push_back({n, accepts, persists, end});
                }
            }
        }
    }
    RecordProperty("fault_schedules", static_cast<int>(schedules.size()));

    for (const schedule& s : schedules) {
        if (HasFailure()) return;  // the first schedule that fails tells enough
        SCOPED_TRACE(describe(s));
        const std::string appended = run_under(run, clean, s);
        ASSERT_LE(appended.size(), clean.output.size());
        ASSERT_EQ(appended, clean.output.substr(0, appended.size()))
            << "not a prefix of the run's output: a byte was written twice, or one was skipped";
        if (s.at_write > total_writes) {
            EXPECT_EQ(appended, clean.output) << "no fault was reached";
            continue;
        }
        const std::size_t through_fault = bytes_through_fault(clean, s);
        EXPECT_GE(appended.size(), through_fault) << "bytes that reached the file were lost";
        // The step in which the fault struck; past the last step it is the final push.
        std::size_t faulty = 0;
        while (faulty < run.size() && clean.writes_after[faulty] < s.at_write) ++faulty;
        const bool in_final_push = faulty == run.size();
        // Everything the appender had taken when the fault struck: the step's own bytes
        // too, except the line feed of an end_line that found the buffer full and could not
        // push it.
        std::size_t taken = in_final_push ? clean.output.size() : clean.length_after[faulty];
        if (!in_final_push && clean.finds_buffer_full[faulty] && s.at_write < clean.writes_after[faulty]) {
            taken -= 2;
        }
        if (in_final_push || (s.persists && s.accepts <= 0)) {
            // No later write gets anything through.
            EXPECT_EQ(appended.size(), through_fault);
        } else if (!s.persists) {
            // The next push makes up for the failed one, and nothing taken is lost.
            EXPECT_EQ(appended.size(), taken);
        } else {
            // Short writes for good: each retry gets a little further.
            EXPECT_LE(appended.size(), taken) << "bytes given after the failure reached the file";
        }
    }
}

// The failing push keeps its bytes for end_line, close and destruction, one attempt each.
TEST_F(appender_fault_test, each_later_push_tries_the_pending_bytes_once) {
    struct retry_case {
        const char* name;
        ending end;
        int end_lines_after;  // end_line calls after the failing one
        std::size_t expected_writes;
    };
    const std::vector<retry_case> cases = {
        {"end_line", ending::close, 2, 1 + 2 + 1},  // and close tries once more
        {"close", ending::close, 0, 1 + 1},
        {"destruction", ending::destruction, 0, 1 + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_platform::reset();
        auto& w = fake_platform::the_world();
        w.write_fault = {1, true};
        {
            line_appender appender;
            appender.open("list");
            appender.write_text("abc");
            appender.end_line();
            for (int i = 0; i < c.end_lines_after; ++i) {
                appender.end_line();
                EXPECT_EQ(appender.state(), broken);
            }
            if (c.end == ending::close) {
                appender.close();
                EXPECT_EQ(appender.state(), (stream_state{.failed = true, .broken = true}));
            }
        }
        EXPECT_EQ(w.write_sizes, std::vector<std::size_t>(c.expected_writes, 5));
        EXPECT_EQ(w.files["list"].bytes, "");
    }
}

TEST_F(appender_fault_test, a_later_success_writes_the_rest_but_does_not_clear_broken) {
    fake_platform::the_world().write_schedule = {-1, 3, 0};  // an error, 3 bytes, nothing
    line_appender appender;
    appender.open("list");
    appender.write_text("abcdef");
    appender.end_line();  // the error
    EXPECT_EQ(appender.state(), broken);
    appender.end_line();  // "abc" gets in
    EXPECT_EQ(fake_platform::the_world().files["list"].bytes, "abc");
    appender.end_line();  // nothing gets in
    appender.end_line();  // the rest gets in
    EXPECT_EQ(fake_platform::the_world().files["list"].bytes, "abcdef\r\n");
    EXPECT_EQ(appender.state(), broken);
    appender.write_text("dropped");
    appender.end_line();
    EXPECT_EQ(appender.state(), broken);
    appender.close();
    EXPECT_EQ(appender.state(), good);
    EXPECT_EQ(fake_platform::the_world().files["list"].bytes, "abcdef\r\n");
    EXPECT_EQ(fake_platform::the_world().write_sizes, (std::vector<std::size_t>{8, 8, 5, 5}));
}

// A write that takes nothing moves nothing on, wherever a short write before it stopped:
// inside the data, between a CR and its LF, or right after an LF. The file stays as it was,
// and the next push writes all the rest, once.
TEST_F(appender_fault_test, a_write_that_takes_nothing_after_a_short_one_is_no_progress) {
    // The line end owed to the old content, "ab\ncd" and its line end, in one push. A write
    // that stopped inside the owed line end leaves the next one to write the rest of it.
    const std::string line = "\r\nab\r\ncd\r\n";
    struct nothing_case {
        const char* name;
        std::ptrdiff_t first_accepts;
    };
    const std::vector<nothing_case> cases = {
        {"nothing at the first write either", 0},
        {"inside the owed line end", 1},
        {"right after the owed line end", 2},
        {"in the middle of data", 3},
        {"between CR and LF", 5},
        {"right after the LF", 6},
        {"in the second line's data", 7},
        {"between the last CR and LF", 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_platform::reset();
        auto& w = fake_platform::the_world();
        w.files["list"].bytes = old_content;
        w.write_schedule = {c.first_accepts, 0};
        const auto first = static_cast<std::size_t>(c.first_accepts);
        line_appender appender;
        appender.open("list");
        appender.write_text("ab\ncd");
        appender.end_line();  // a short write
        EXPECT_EQ(w.files["list"].bytes, old_content + line.substr(0, first));
        appender.end_line();  // a write that takes nothing
        EXPECT_EQ(appender.state(), broken);
        EXPECT_EQ(w.files["list"].bytes, old_content + line.substr(0, first));
        appender.end_line();  // the rest
        EXPECT_EQ(appender.state(), broken);
        EXPECT_EQ(w.files["list"].bytes, old_content + line);
        EXPECT_EQ(w.write_sizes,
                  (std::vector<std::size_t>{line.size(), line.size() - first, line.size() - first}));
        appender.close();
        EXPECT_EQ(appender.state(), good);
        EXPECT_EQ(w.writes, 3);
    }
}

TEST_F(appender_fault_test, refused_positioning_sticks) {
    auto& w = fake_platform::the_world();
    w.files["list"].bytes = old_content;
    w.refuse_move = true;
    line_appender appender;
    appender.open("list");
    for (int i = 0; i < 2; ++i) {
        appender.write_text("a");
        appender.end_line();
        EXPECT_EQ(appender.state(), broken);
    }
    appender.open("list");  // the file is still held
    EXPECT_EQ(appender.state(), failed);
    appender.close();
    EXPECT_EQ(appender.state(), good);
    EXPECT_EQ(w.writes, 0);
    EXPECT_EQ(w.files["list"].bytes, old_content);
}

TEST_F(appender_fault_test, failing_release_sticks_until_the_next_open) {
    auto& w = fake_platform::the_world();
    w.close_error = {1, true};
    line_appender appender;
    appender.open("list");
    appender.write_text("a");
    appender.end_line();
    appender.close();
    EXPECT_EQ(appender.state(), failed);
    appender.close();
    EXPECT_EQ(appender.state(), failed);
    EXPECT_EQ(w.open_handles, 0);
    appender.open("list");
    EXPECT_EQ(appender.state(), good);
    appender.close();
    EXPECT_EQ(appender.state(), failed);
    EXPECT_EQ(w.files["list"].bytes, "a\r\n");
}

// How close and destruction make the file durable: one flush after the last write and before
// the release, only when something was written, and a failed flush counts as a failed close.
// The file's lock, had at the first write, is let go after the flush.
TEST_F(appender_fault_test, close_flushes_once_after_the_last_write) {
    enum class ending { close, destruction };
    constexpr stream_state failed_and_broken{.failed = true, .broken = true};
    struct flush_case {
        const char* name;
        const char* text;  // written as one line after open; none when null
        bool open_refused;
        std::vector<std::ptrdiff_t> write_schedule;
        bool flush_fails;
        ending end;
        const char* calls;  // the calls on the figure list, in order
        std::string durable;
        stream_state state;
    };
    const flush_case cases[] = {
        {"a line", "ab", false, {}, false, ending::close, "lwfuc", old_content + "\r\nab\r\n", good},
        {"a line, then destruction",
         "ab",
         false,
         {},
         false,
         ending::destruction,
         "lwfuc",
         old_content + "\r\nab\r\n",
         good},
        {"the flush fails", "ab", false, {}, true, ending::close, "lwfuc", "", failed},
        {"a short write, then the flush",
         "abc",
         false,
         {5, -1},
         false,
         ending::close,
         "lwwfuc",
         old_content + "\r\nabc",
         failed_and_broken},
        {"a write that fails, nothing written",
         "abc",
         false,
         {-1, -1},
         false,
         ending::close,
         "lwwuc",
         "",
         failed_and_broken},
        {"nothing written", nullptr, false, {}, false, ending::close, "c", "", good},
        {"no file open", "ab", true, {}, false, ending::close, "", "", failed_and_broken},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_platform::reset();
        auto& w = fake_platform::the_world();
        w.files["list"].bytes = old_content;
        w.files["list"].writable = !c.open_refused;
        w.write_schedule = c.write_schedule;
        if (c.flush_fails) w.flush_error = {1, true};
        {
            line_appender appender;
            appender.open("list");
            if (c.text != nullptr) {
                appender.write_text(c.text);
                appender.end_line();
            }
            if (c.end == ending::close) {
                appender.close();
                EXPECT_EQ(appender.state(), c.state);
                appender.close();  // a second close finds no file and flushes nothing
            }
        }
        EXPECT_EQ(w.append_calls, c.calls);
        EXPECT_EQ(w.files["list"].bytes.substr(0, w.files["list"].durable), c.durable);
        EXPECT_EQ(w.open_handles, 0);
    }
}

// A file that open made has a new name in its folder: close flushes that folder once, after
// the file's data and before the release, whether or not a line was written, and a failed
// flush of it counts as a failed close. A file that was there before has no folder flushed.
// What a power cut keeps: nothing of a file whose name is not durable.
TEST_F(appender_fault_test, a_made_file_has_its_folder_flushed_once_after_its_data) {
    struct made_case {
        const char* name;
        bool there_before;
        const char* text;  // written as one line after open; none when null
        bool folder_flush_fails;
        ending end;
        const char* calls;                // on the figure list and its folder, in order
        std::optional<std::string> kept;  // by a power cut after the end; nullopt: no file
        stream_state state;
    };
    const made_case cases[] = {
        {"a line into a new file", false, "ab", false, ending::close, "lwfduc", "ab\r\n", good},
        {"a line into a new file, then destruction", false, "ab", false, ending::destruction, "lwfduc",
         "ab\r\n", good},
        {"nothing written into a new file", false, nullptr, false, ending::close, "dc", "", good},
        {"the folder's flush fails", false, "ab", true, ending::close, "lwfduc", std::nullopt, failed},
        {"a line into an old file", true, "ab", false, ending::close, "lwfuc", "old\r\nab\r\n", good},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_platform::reset();
        auto& w = fake_platform::the_world();
        if (c.there_before) {
            w.files["list"].bytes = "old\r\n";
            w.files["list"].durable = 5;
        }
        if (c.folder_flush_fails) w.folder_flush_error = {1, true};
        {
            line_appender appender;
            appender.open("list");
            if (c.text != nullptr) {
                appender.write_text(c.text);
                appender.end_line();
            }
            if (c.end == ending::close) {
                appender.close();
                EXPECT_EQ(appender.state(), c.state);
            }
        }
        EXPECT_EQ(w.append_calls, c.calls);
        const fake_platform::fake_file& file = w.files["list"];
        const std::optional<std::string> kept =
            file.name_durable ? std::optional(file.bytes.substr(0, file.durable)) : std::nullopt;
        EXPECT_EQ(kept, c.kept);
        EXPECT_EQ(w.open_handles, 0) << "the file is still held";
        EXPECT_EQ(w.open_folders, 0) << "the folder is still held";
    }
}

// Each open starts afresh: an appender that wrote to one file and nothing to the next one it
// opened flushes the first at its close and not the second.
TEST_F(appender_fault_test, reopened_appender_that_wrote_nothing_flushes_nothing) {
    auto& w = fake_platform::the_world();
    w.files["first"].bytes = old_content;
    w.files["second"].bytes = old_content;
    line_appender appender;
    appender.open("first");
    appender.write_text("a");
    appender.end_line();
    appender.close();
    EXPECT_EQ(w.append_calls, "lwfuc");
    appender.open("second");
    appender.close();
    EXPECT_EQ(appender.state(), good);
    EXPECT_EQ(w.append_calls, "lwfucc") << "the second file, with nothing written, was flushed";
    EXPECT_EQ(w.flushes, 1);
}

// A line end that finds the pending buffer full pushes it to make room for the LF. When that
// push goes wrong, the line end is dropped and the appender broken, but the same end_line still
// tries the push once more, as it does for a broken appender: what that push gets through is in
// the file when end_line returns.
TEST_F(appender_fault_test, line_end_that_finds_the_buffer_full_pushes_again_after_a_failed_push) {
    const std::string text = fresh_text(line_appender::pending_size, 4);
    struct full_case {
        const char* name;
        std::vector<std::ptrdiff_t> write_schedule;
        std::string file;  // when end_line returns
        std::vector<std::size_t> write_sizes;
        stream_state state;
    };
    const std::vector<full_case> cases = {
        {"no fault: the buffer, then the line end", {}, text + "\r\n", {512, 2}, good},
        {"the push that makes room fails", {-1}, text, {512, 512}, broken},
        {"the push that makes room takes nothing", {0}, text, {512, 512}, broken},
        {"the push that makes room takes 100 bytes", {100}, text, {512, 412}, broken},
        {"both pushes fail", {-1, -1}, "", {512, 512}, broken},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_platform::reset();
        auto& w = fake_platform::the_world();
        w.files["list"].bytes = "";
        w.write_schedule = c.write_schedule;
        line_appender appender;
        appender.open("list");
        appender.write_text(text.c_str());
        EXPECT_EQ(w.writes, 0);
        appender.end_line();
        EXPECT_EQ(appender.state(), c.state);
        EXPECT_EQ(w.files["list"].bytes, c.file);
        EXPECT_EQ(w.write_sizes, c.write_sizes);
        appender.close();
    }
}

}  // namespace
