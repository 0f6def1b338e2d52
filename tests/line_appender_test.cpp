// The line appender over the in-memory platform: what reaches the file, when it gets
// there, and how failures stick.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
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

std::string repeat(std::size_t count, char byte = 'x') { return std::string(count, byte); }

// Bytes as they reach the file: each LF as CR LF.
std::string with_cr_lf(const std::string& bytes) {
    std::string out;
    for (const char byte : bytes) out += byte == '\n' ? std::string("\r\n") : std::string(1, byte);
    return out;
}

class line_appender_test : public ::testing::Test {
   protected:
    void SetUp() override { fake_platform::reset(); }
    void TearDown() override {
        EXPECT_EQ(fake_platform::the_world().open_handles, 0);
        EXPECT_EQ(fake_platform::the_world().open_folders, 0);
    }

    static fake_platform::world& world() { return fake_platform::the_world(); }
    static std::string& file(const std::string& path = "list") { return world().files[path].bytes; }

    // A fault on the Nth write: an error when `accepts` is negative, else a write that takes
    // only `accepts` bytes.
    static void fail_write(int at_call, std::ptrdiff_t accepts = -1, bool persists = false) {
        world().write_fault = {at_call, persists};
        world().write_fault_accepts = accepts;
    }
};

TEST_F(line_appender_test, turns_each_line_feed_into_cr_lf) {
    struct text_case {
        const char* name;
        std::string before;              // the file before, or "-" when missing
        std::vector<std::string> lines;  // each given to write_text, then end_line
        std::string after;
    };
    const std::vector<text_case> cases = {
        {"missing file is created", "-", {"ab"}, "ab\r\n"},
        {"empty text", "", {""}, "\r\n"},
        {"LF inside a text", "", {"a\nb"}, "a\r\nb\r\n"},
        {"CR kept as it is", "", {"a\r"}, "a\r\r\n"},
        {"control bytes pass", "", {"\x1a\x01\xff"}, "\x1a\x01\xff\r\n"},
        {"existing content kept", "old\r\n", {"a", "b"}, "old\r\na\r\nb\r\n"},
        {"last line without line end ended first", "old", {"a"}, "old\r\na\r\n"},
        {"0x1A at the end kept",
         "old\x1a",
         {"a"},
         "old\x1a"
         "\r\na\r\n"},
        {"a line of 126 bytes", "", {repeat(126)}, repeat(126) + "\r\n"},
        {"a line of 127 bytes", "", {repeat(127)}, repeat(127) + "\r\n"},
        {"LFs in a row inside a long text",
         "",
         {repeat(125) + "\n\n" + repeat(130) + "\n"},
         repeat(125) + "\r\n\r\n" + repeat(130) + "\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_platform::reset();
        if (c.before != "-") file() = c.before;
        line_appender appender;
        appender.open("list");
        for (const auto& line : c.lines) {
            appender.write_text(line.c_str());
            appender.end_line();
        }
        EXPECT_EQ(file(), c.after);
        appender.close();
        EXPECT_EQ(appender.state(), good);
        EXPECT_EQ(file(), c.after);
    }
}

// A file whose last line has no line end gets one in the first write, together with the first
// line, so that the line never continues the one that was there: CR LF, or the LF alone after a
// CR. Files that end with LF, empty and missing files, and appenders that write nothing are left
// as they are, as is a file that cannot be read (appended to without the look).
TEST_F(line_appender_test, the_first_write_ends_a_cut_last_line) {
    struct end_case {
        const char* name;
        std::string before;  // the file before, or "-" when missing
        bool readable;
        std::vector<std::string> lines;
        std::string after;
        std::vector<std::size_t> write_sizes;
    };
    const std::string zeros(5, '\0');
    const std::vector<end_case> cases = {
        {"ends with CR LF", "old\r\n", true, {"a", "b"}, "old\r\na\r\nb\r\n", {3, 3}},
        {"ends with a bare LF", "old\n", true, {"a"}, "old\na\r\n", {3}},
        {"ends with a lone CR", "old\r", true, {"a", "b"}, "old\r\na\r\nb\r\n", {4, 3}},
        {"ends with another byte", "old", true, {"a", "b"}, "old\r\na\r\nb\r\n", {5, 3}},
        {"ends with an empty line's CR LF", "\r\n", true, {"a"}, "\r\na\r\n", {3}},
        {"a single byte", "x", true, {""}, "x\r\n\r\n", {4}},
        {"ends with zero bytes", "old\r\n" + zeros, true, {"a"}, "old\r\n" + zeros + "\r\na\r\n", {5}},
        {"empty", "", true, {"a"}, "a\r\n", {3}},
        {"missing", "-", true, {"a"}, "a\r\n", {3}},
        {"nothing appended to a cut line", "old", true, {}, "old", {}},
        {"cut, but may not be read", "old", false, {"a"}, "olda\r\n", {3}},
        {"a text with an LF after a cut line", "old", true, {"a\nb"}, "old\r\na\r\nb\r\n", {8}},
        {"a long text after a cut line",
         "old",
         true,
         {repeat(600)},
         "old\r\n" + repeat(600) + "\r\n",
         {514, 90}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_platform::reset();
        if (c.before != "-") {
            file() = c.before;
            world().files["list"].readable = c.readable;
        }
        line_appender appender;
        appender.open("list");
        for (const auto& line : c.lines) {
            appender.write_text(line.c_str());
            appender.end_line();
        }
        appender.close();
        EXPECT_EQ(appender.state(), good);
        EXPECT_EQ(file(), c.after);
        EXPECT_EQ(world().write_sizes, c.write_sizes);
        EXPECT_EQ(world().looks, c.lines.empty() ? 0 : 1);
    }
}

// The owed line end is asked for again until it has gone in whole: a write that fails, or takes
// only part of it, leaves the next one to look at the end the file has then. A look that fails
// appends as it is, as for a file that may not be read.
TEST_F(line_appender_test, an_owed_line_end_goes_in_whole_after_failed_writes) {
    struct retry_case {
        const char* name;
        std::vector<std::ptrdiff_t> write_schedule;
        bool look_fails;
        std::string after;
        stream_state state;
    };
    const std::vector<retry_case> cases = {
        {"the first write fails", {-1}, false, "old\r\na\r\nb\r\n", broken},
        {"the first write takes the CR alone", {1}, false, "old\r\na\r\nb\r\n", broken},
        {"the first write takes the line end and part of the line", {3}, false, "old\r\na\r\nb\r\n", broken},
        {"the look fails", {}, true, "olda\r\nb\r\n", good},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_platform::reset();
        file() = "old";
        world().write_schedule = c.write_schedule;
        if (c.look_fails) world().look_error = {1, true};
        line_appender appender;
        appender.open("list");
        appender.write_text("a");
        appender.end_line();
        EXPECT_EQ(appender.state(), c.state);
        appender.write_text("b");  // stored only while the appender is good
        appender.end_line();
        if (c.state == broken) {
            appender.close();  // pushes what the failure left pending
            appender.open("list");
            appender.write_text("b");
            appender.end_line();
        }
        appender.close();
        EXPECT_EQ(appender.state(), good);
        EXPECT_EQ(file(), c.after);
    }
}

// A look that finds a cut line at the end of a 4 KiB page may see another writer's line half in
// the file: it looks again after each brief wait, at most three times, and owes the line end
// only when the line is still cut. A cut line anywhere else is ended at once, without a wait.
TEST_F(line_appender_test, a_cut_line_at_a_pages_end_is_looked_at_again) {
    struct again_case {
        const char* name;
        std::string before;
        std::vector<std::string> lands_during_wait;  // another writer's bytes, wait by wait
        bool relook_fails;
        std::string appended;  // what follows `before` and what landed
        int waits;
    };
    const std::string page = repeat(4095) + "y";
    const std::vector<again_case> cases = {
        {"another's line half in: its end lands during the first wait", page, {"z\r\n"}, false, "a\r\n", 1},
        {"its end lands during the second wait", page, {"", "z\r\n"}, false, "a\r\n", 2},
        {"half in after its CR", repeat(4095) + "\r", {"\n"}, false, "a\r\n", 1},
        {"really cut at a page's end", page, {}, false, "\r\na\r\n", 3},
        {"really cut at the end of the second page", page + page, {}, false, "\r\na\r\n", 3},
        {"cut just before a page's end", repeat(4094) + "y", {}, false, "\r\na\r\n", 0},
        {"whole at a page's end", repeat(4094) + "\r\n", {}, false, "a\r\n", 0},
        {"the look again fails: appended as it is", page, {}, true, "a\r\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_platform::reset();
        file() = c.before;
        world().lands_during_wait = c.lands_during_wait;
        if (c.relook_fails) world().look_error = {2};
        line_appender appender;
        appender.open("list");
        appender.write_text("a");
        appender.end_line();
        appender.close();
        EXPECT_EQ(appender.state(), good);
        std::string landed;
        for (const auto& bytes : c.lands_during_wait) landed += bytes;
        EXPECT_EQ(file(), c.before + landed + c.appended);
        EXPECT_EQ(world().waits, c.waits);
        EXPECT_EQ(world().writes, 1);
    }
}

// A write refused line after line (a full disk) leaves the owed line end to be looked for again
// at every retry, but only the first look waits: the retries of a long pack do not.
TEST_F(line_appender_test, only_the_first_look_waits_for_a_write_half_in) {
    file() = repeat(4095) + "y";
    fail_write(1, -1, true);
    line_appender appender;
    appender.open("list");
    appender.write_text("a");
    for (int line = 0; line < 5; ++line) appender.end_line();
    EXPECT_EQ(world().waits, 3);
    EXPECT_EQ(world().looks, 4 + 4);
    appender.close();
    EXPECT_EQ(file(), repeat(4095) + "y");
}

// A file that begins with a UTF-16 byte-order mark (FF FE, as Notepad's "Unicode" saves it, or
// FE FF) takes no byte: every reader would see eight-bit lines in it as garbage. Its first write
// finds the mark, whichever way it comes (a line's end, a full buffer), and lets the file go
// unwritten; the appender is broken from then on, and close adds failed, as after a refused
// open. Two bytes that are not such a mark, or one alone, are a file like any other.
TEST_F(line_appender_test, a_file_in_utf16_is_let_go_unwritten) {
    struct mark_case {
        const char* name;
        std::string before;
        std::string text;
        std::string after;  // empty: the file as it was before
    };
    const std::string le("\xff\xfeo\0l\0d\0", 8);
    const std::string be("\xfe\xff\0o\0l\0d", 8);
    const std::vector<mark_case> cases = {
        {"little-endian mark", le, "a", ""},
        {"big-endian mark", be, "a", ""},
        {"the mark alone", "\xff\xfe", "a", ""},
        {"the mark, then a text that fills the buffer", le, repeat(600), ""},
        {"a cut line after the mark",
         std::string("\xff\xfe"
                     "o",
                     3),
         "a", ""},
        {"one byte of the mark alone", "\xff", "a", "\xff\r\na\r\n"},
        {"the marks' bytes the other way round", "\xfe\xfe", "a", "\xfe\xfe\r\na\r\n"},
        {"a UTF-8 mark",
         "\xef\xbb\xbf"
         "old\r\n",
         "a",
         "\xef\xbb\xbf"
         "old\r\na\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_platform::reset();
        file() = c.before;
        line_appender appender;
        appender.open("list");
        appender.write_text(c.text.c_str());
        appender.end_line();
        const bool refused = c.after.empty();
        EXPECT_EQ(appender.state(), refused ? broken : good);
        appender.write_text("b");
        appender.end_line();
        appender.close();
        EXPECT_EQ(appender.state(), refused ? (stream_state{.failed = true, .broken = true}) : good);
        EXPECT_EQ(file(), refused ? c.before : c.after + "b\r\n");
        if (refused) {
            EXPECT_EQ(world().writes, 0);
            EXPECT_EQ(world().flushes, 0);
            EXPECT_EQ(world().append_calls, "c");
        }
    }
}

// Where the look's own handle cannot be had, for whatever reason the platform refuses it (a file
// its user may not read; on Windows another program's handle that shares no reading, or an
// access list that grants appending alone; on POSIX systems no /proc to open the file by its
// descriptor), the lines are appended to the file as it is: the handle that appends was opened
// without the right to read, so no refusal of reading keeps a line out. The look is asked for
// once, by the first write that goes in, never again on later lines.
TEST_F(line_appender_test, a_look_that_cannot_be_had_appends_to_the_file_as_it_is) {
    struct refused_case {
        const char* name;
        std::string before;
        bool readable;
        fake_platform::fault look_error;
    };
    const std::string utf16("\xff\xfeo\0", 4);
    const std::vector<refused_case> cases = {
        {"a file its user may not read", "old", false, {}},
        {"the look's handle refused once", "old", true, {1}},
        {"the look's handle refused every time", "old", true, {1, true}},
        {"a whole last line, the look refused", "old\r\n", true, {1, true}},
        {"a UTF-16 file its user may not read", utf16, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_platform::reset();
        file() = c.before;
        world().files["list"].readable = c.readable;
        world().look_error = c.look_error;
        line_appender appender;
        appender.open("list");
        for (const char* text : {"a", "b", "c"}) {
            appender.write_text(text);
            appender.end_line();
        }
        appender.close();
        EXPECT_EQ(appender.state(), good);
        EXPECT_EQ(file(), c.before + "a\r\nb\r\nc\r\n");
        EXPECT_EQ(world().write_sizes, (std::vector<std::size_t>{3, 3, 3}));
        EXPECT_EQ(world().looks, 1);
    }
}

TEST_F(line_appender_test, open_and_close_alone_create_an_empty_file) {
    line_appender appender;
    appender.open("list");
    appender.close();
    EXPECT_EQ(appender.state(), good);
    ASSERT_EQ(world().files.count("list"), 1U);
    EXPECT_EQ(file(), "");
    EXPECT_EQ(world().writes, 0);
}

TEST_F(line_appender_test, several_texts_make_one_line_and_one_write) {
    line_appender appender;
    appender.open("list");
    appender.write_text("ab");
    appender.write_text("");
    appender.write_text("cd");
    EXPECT_EQ(file(), "");  // nothing before end_line
    appender.end_line();
    EXPECT_EQ(file(), "abcd\r\n");
    EXPECT_EQ(world().write_sizes, std::vector<std::size_t>{6});
    appender.close();
}

// A push goes to the file in one write, whatever the length of its line and however many
// LFs it holds, so no other writer's bytes can land inside it.
TEST_F(line_appender_test, each_push_is_one_write) {
    struct push_case {
        const char* name;
        std::vector<std::string> texts;  // given to write_text, then one end_line
        std::vector<std::size_t> writes;
    };
    const std::vector<push_case> cases = {
        {"empty line", {""}, {2}},
        {"126 bytes", {repeat(126)}, {128}},
        {"127 bytes", {repeat(127)}, {129}},
        {"200 bytes", {repeat(200)}, {202}},
        {"253 bytes", {repeat(253)}, {255}},
        {"254 bytes", {repeat(254)}, {256}},
        {"511 bytes: the line end fills the buffer", {repeat(511)}, {513}},
        {"several texts", {repeat(100), "", repeat(154)}, {256}},
        {"LF inside the text", {repeat(60) + "\n" + repeat(65)}, {62 + 65 + 2}},
        {"a CR before the line end", {repeat(126) + "\r"}, {129}},
        {"a full buffer of LFs", {repeat(511, '\n')}, {1024}},
        {"512 bytes: the line end finds the buffer full", {repeat(512)}, {512, 2}},
        {"512 LFs: the line end finds the buffer full", {repeat(512, '\n')}, {1024, 2}},
        {"600 bytes: the buffer is pushed when full", {repeat(600)}, {512, 88 + 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_platform::reset();
        line_appender appender;
        appender.open("list");
        std::string expected;
        for (const auto& text : c.texts) {
            appender.write_text(text.c_str());
            for (const char byte : text)
                expected += byte == '\n' ? std::string("\r\n") : std::string(1, byte);
        }
        appender.end_line();
        EXPECT_EQ(world().write_sizes, c.writes);
        EXPECT_EQ(file(), expected + "\r\n");
        appender.close();
        EXPECT_EQ(world().write_sizes, c.writes);  // close finds nothing pending
    }
}

// A full pending buffer is pushed when a byte finds it full, never merely because a text
// filled it: a text that fills it exactly stays pending until more comes, also when it fills
// it again after a push.
TEST_F(line_appender_test, a_full_pending_buffer_is_pushed_when_more_comes) {
    struct full_case {
        const char* name;
        std::vector<std::string> texts;       // given to write_text in turn, then one end_line
        std::vector<std::size_t> before_end;  // the writes made before end_line
        std::vector<std::size_t> writes;      // all the writes, once end_line has pushed
    };
    const std::vector<full_case> cases = {
        {"600 bytes: pushed to make room for the rest", {repeat(600)}, {512}, {512, 88 + 2}},
        {"512 bytes: exactly full, the line end pushes it", {repeat(512)}, {}, {512, 2}},
        {"100 bytes, then 412: exactly full", {repeat(100), repeat(412)}, {}, {512, 2}},
        {"1,024 bytes: exactly full again after one push", {repeat(1024)}, {512}, {512, 512, 2}},
        {"100 bytes, then 924: exactly full again after one push",
         {repeat(100), repeat(924)},
         {512},
         {512, 512, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_platform::reset();
        line_appender appender;
        appender.open("list");
        std::size_t given = 0;
        for (const auto& text : c.texts) {
            appender.write_text(text.c_str());
            given += text.size();
        }
        EXPECT_EQ(world().write_sizes, c.before_end);
        std::size_t pushed = 0;
        for (const std::size_t size : c.before_end) pushed += size;
        EXPECT_EQ(file().size(), pushed);
        appender.end_line();
        EXPECT_EQ(world().write_sizes, c.writes);
        EXPECT_EQ(file(), repeat(given) + "\r\n");
        appender.close();
        EXPECT_EQ(appender.state(), good);
    }
}

// Texts at every alignment in memory, of each length up to a few lanes and of each length
// around the room the pending bytes leave (a text that just fits, one that just does not),
// with an LF at its start, middle or end or none, after bytes already pending (an LF among
// them after odd alignments). Zero bytes and LFs lie around each text in its lanes. Then
// end_line, and one more short line: the file gets every byte with each LF as CR LF, in one
// write per full pending buffer and one for each line's end.
TEST_F(line_appender_test, texts_at_every_alignment_and_length_after_bytes_pending) {
    constexpr std::size_t lane = 16;
    constexpr std::size_t pending_size = line_appender::pending_size;
    int failures = 0;
    for (const std::size_t pending : {0, 1, 7, 15, 16, 17, 100, 470, 495, 500, 511}) {
        const std::size_t room = pending_size - pending;
        std::vector<std::size_t> lengths;
        for (std::size_t length = 0; length <= 50; ++length) lengths.push_back(length);
        for (const std::size_t length :
             {room - 17, room - 16, room - 1, room, room + 1, room + 16, room + 17})
            if (length > 50 && length <= 600) lengths.push_back(length);
        for (const std::size_t length : lengths) {
            for (std::size_t alignment = 0; alignment < lane; ++alignment) {
                std::string before = fresh_text(pending, static_cast<std::uint32_t>(length));
                if (alignment % 2 == 1 && pending > 0) before[pending / 2] = '\n';
                const std::string plain = fresh_text(length, static_cast<std::uint32_t>(alignment));
                std::vector<std::size_t> lf_places = {length};  // none
                if (length > 0) lf_places.insert(lf_places.end(), {0, length / 2, length - 1});
                for (const std::size_t lf_place : lf_places) {
                    std::string text = plain;
                    if (lf_place < length) text[lf_place] = '\n';
                    alignas(lane) char source[3 * lane + 600];
                    for (std::size_t i = 0; i < sizeof source; ++i) source[i] = i % 2 == 0 ? '\0' : '\n';
                    char* const start = source + lane + alignment;
                    std::copy(text.begin(), text.end(), start);
                    start[length] = '\0';

                    fake_platform::reset();
                    line_appender appender;
                    appender.open("list");
                    appender.write_text(before.c_str());
                    appender.write_text(start);
                    appender.end_line();
                    appender.write_text("z");
                    appender.end_line();
                    appender.close();

                    // The pending buffer is pushed when a byte finds it full, and at each
                    // line's end.
                    const std::string line = before + text + "\n";
                    std::vector<std::size_t> writes;
                    std::string expected;
                    for (std::size_t at = 0; at < line.size(); at += pending_size) {
                        const std::string part = with_cr_lf(line.substr(at, pending_size));
                        writes.push_back(part.size());
                        expected += part;
                    }
                    writes.push_back(3);
                    expected += "z\r\n";
                    if (file() == expected && world().write_sizes == writes && appender.state() == good)
                        continue;
                    ADD_FAILURE() << length << " bytes at alignment " << alignment << ", LF at " << lf_place
                                  << ", after " << pending << " bytes pending: "
                                  << (file() != expected ? "the file differs" : "the writes differ");
                    if (++failures == 10) return;
                }
            }
        }
    }
}

TEST_F(line_appender_test, text_stops_at_the_first_zero_byte) {
    line_appender appender;
    appender.open("list");
    appender.write_text("ab\0cd");
    appender.end_line();
    appender.close();
    EXPECT_EQ(file(), "ab\r\n");
}

TEST_F(line_appender_test, each_push_lands_after_what_others_appended) {
    line_appender appender;
    appender.open("list");
    appender.write_text("a");
    appender.end_line();
    file() += "other\r\n";
    appender.write_text("b");
    appender.end_line();
    appender.close();
    EXPECT_EQ(file(), "a\r\nother\r\nb\r\n");
}

// A refused open, of the file or of its positioning, replaces whatever state the appender
// had with broken alone, and leaves nothing of an earlier file to be written.
TEST_F(line_appender_test, refused_open_leaves_the_appender_broken) {
    struct before_case {
        const char* name;
        void (*before)(line_appender&);
    };
    const std::vector<before_case> befores = {
        {"a new appender", [](line_appender&) {}},
        {"after a close with no file open", [](line_appender& appender) { appender.close(); }},
        {"after a close whose push failed",
         [](line_appender& appender) {
             world().write_fault = {1, true};
             appender.open("list");
             appender.write_text("lost");
             appender.end_line();
             appender.close();
             world().write_fault = {};
         }},
    };
    struct refusal_case {
        const char* path;
        bool refuse_move;
        stream_state after_close;  // a refused positioning still holds the file, and releases it
    };
    const std::vector<refusal_case> refusals = {
        {"folder", false, {.failed = true, .broken = true}},
        {"read only", false, {.failed = true, .broken = true}},
        {"positioning refused", true, good},
    };
    for (const auto& b : befores) {
        for (const auto& r : refusals) {
            SCOPED_TRACE(std::string(b.name) + ", then " + r.path);
            fake_platform::reset();
            world().files["folder"].directory = true;
            world().files["read only"] = {"keep", false, true, false};
            line_appender appender;
            b.before(appender);
            const int writes_before = world().writes;
            world().refuse_move = r.refuse_move;
            appender.open(r.path);
            EXPECT_EQ(appender.state(), broken);
            appender.write_text("a");
            appender.end_line();
            EXPECT_EQ(appender.state(), broken);
            appender.close();
            EXPECT_EQ(appender.state(), r.after_close);
            EXPECT_EQ(world().writes, writes_before);
            EXPECT_EQ(world().files["read only"].bytes, "keep");
        }
    }
}

TEST_F(line_appender_test, refused_positioning_breaks_but_holds_the_file) {
    world().refuse_move = true;
    line_appender appender;
    appender.open("list");
    EXPECT_EQ(appender.state(), broken);
    EXPECT_EQ(world().open_handles, 1);
    appender.write_text("a");
    appender.end_line();
    EXPECT_EQ(file(), "");
    appender.close();
    EXPECT_EQ(appender.state(), good);  // nothing was pending and the release went well
}

TEST_F(line_appender_test, second_open_fails_and_keeps_the_first_file_and_its_bytes) {
    line_appender appender;
    appender.open("list");
    appender.write_text("kept");
    appender.open("other");
    EXPECT_EQ(appender.state(), failed);
    EXPECT_EQ(world().files.count("other"), 0U);
    appender.end_line();  // failed: no line end is added, but the pending bytes are pushed
    EXPECT_EQ(file(), "kept");
    appender.close();
    EXPECT_EQ(appender.state(), good);
    appender.close();
    EXPECT_EQ(appender.state(), failed);
}

TEST_F(line_appender_test, failed_write_sticks_and_is_retried_without_duplicates) {
    struct fault_case {
        const char* name;
        std::ptrdiff_t accepts;
    };
    for (const auto& c : {fault_case{"error", -1}, fault_case{"nothing taken", 0}, fault_case{"short", 3}}) {
        SCOPED_TRACE(c.name);
        fake_platform::reset();
        fail_write(1, c.accepts);
        line_appender appender;
        appender.open("list");
        appender.write_text("abcd");
        appender.end_line();
        EXPECT_EQ(appender.state(), broken);
        appender.write_text("dropped");  // broken: stores nothing
        appender.end_line();             // but retries the pending bytes, and succeeds
        EXPECT_EQ(appender.state(), broken);
        EXPECT_EQ(file(), "abcd\r\n");
        appender.close();
        EXPECT_EQ(appender.state(), good);
        EXPECT_EQ(file(), "abcd\r\n");
    }
}

TEST_F(line_appender_test, short_write_between_cr_and_lf_owes_only_the_lf) {
    fail_write(1, 3);  // "ab\r" of "ab\r\n"
    line_appender appender;
    appender.open("list");
    appender.write_text("ab");
    appender.end_line();
    EXPECT_EQ(file(), "ab\r");
    appender.close();
    EXPECT_EQ(file(), "ab\r\n");
    EXPECT_EQ(world().write_sizes, (std::vector<std::size_t>{4, 1}));
}

TEST_F(line_appender_test, failing_push_in_write_text_drops_the_rest_of_the_text) {
    fail_write(1, -1, true);
    line_appender appender;
    appender.open("list");
    appender.write_text(repeat(600).c_str());
    EXPECT_EQ(appender.state(), broken);
    appender.end_line();
    EXPECT_EQ(appender.state(), broken);
    world().write_fault = {};
    appender.close();  // the 512 pending bytes get through; the other 88 were dropped
    EXPECT_EQ(appender.state(), good);
    EXPECT_EQ(file(), repeat(512));
}

TEST_F(line_appender_test, persistent_failure_makes_close_fail) {
    fail_write(1, -1, true);
    line_appender appender;
    appender.open("list");
    appender.write_text("a");
    appender.end_line();
    appender.close();
    EXPECT_EQ(appender.state(), (stream_state{.failed = true, .broken = true}));
    EXPECT_EQ(file(), "");
    appender.open("list");  // a new open discards what the old one could not write
    EXPECT_EQ(appender.state(), good);
    world().write_fault = {};
    appender.close();
    EXPECT_EQ(file(), "");
}

TEST_F(line_appender_test, failed_release_adds_failed) {
    world().close_error = {1, false};
    line_appender appender;
    appender.open("list");
    appender.write_text("a");
    appender.end_line();
    appender.close();
    EXPECT_EQ(appender.state(), failed);
    EXPECT_EQ(file(), "a\r\n");
}

// After close the appender holds no file. Text is still taken while the state is good, but
// the first push has nowhere to go and breaks the appender; the next open starts afresh, and
// nothing given in between reaches its file.
TEST_F(line_appender_test, writing_after_close_breaks_at_the_first_push_and_the_next_open_starts_afresh) {
    struct late_case {
        const char* name;
        std::string text;         // given after close
        stream_state after_text;  // the state then
    };
    const std::vector<late_case> cases = {
        {"a short text: taken, nothing pushed yet", "late", good},
        {"a text that needs a push", repeat(600), broken},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_platform::reset();
        line_appender appender;
        appender.open("list");
        appender.write_text("a");
        appender.end_line();
        appender.close();
        ASSERT_EQ(appender.state(), good);

        appender.write_text(c.text.c_str());
        EXPECT_EQ(appender.state(), c.after_text);
        appender.end_line();
        EXPECT_EQ(appender.state(), broken);
        appender.close();
        EXPECT_EQ(appender.state(), (stream_state{.failed = true, .broken = true}));

        appender.open("list");
        EXPECT_EQ(appender.state(), good);
        appender.write_text("b");
        appender.end_line();
        appender.close();
        EXPECT_EQ(appender.state(), good);
        EXPECT_EQ(file(), "a\r\nb\r\n");
    }
}

// A line end half written to the old file (its CR in, its LF owed) and any bytes still
// pending stay with that file: the next open starts with nothing owed.
TEST_F(line_appender_test, a_new_open_owes_nothing_of_the_old_file) {
    struct owed_case {
        const char* name;
        std::ptrdiff_t first_write_accepts;  // of "ab\r\ncd\r\n"; -1: an error
        std::string old_file;                // what reached the old file
    };
    const std::vector<owed_case> cases = {
        {"an error", -1, ""},
        {"nothing taken", 0, ""},
        {"in the middle of data", 1, "a"},
        {"between CR and LF", 3, "ab\r"},
        {"right after the LF", 4, "ab\r\n"},
        {"between the last CR and LF", 7, "ab\r\ncd\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_platform::reset();
        // The end_line's write goes wrong, and so does the retry that close makes.
        world().write_schedule = {c.first_write_accepts, -1};
        line_appender appender;
        appender.open("list");
        appender.write_text("ab\ncd");
        appender.end_line();
        appender.close();
        EXPECT_EQ(appender.state(), (stream_state{.failed = true, .broken = true}));
        appender.open("other");
        EXPECT_EQ(appender.state(), good);
        appender.write_text("z");
        appender.end_line();
        appender.close();
        EXPECT_EQ(appender.state(), good);
        EXPECT_EQ(file("other"), "z\r\n");
        EXPECT_EQ(file(), c.old_file);
    }
}

// A push with no file to go to fails, even with nothing pending: the appender then holds no
// file (never opened, closed, or refused), and what it was given reaches no file.
TEST_F(line_appender_test, a_push_without_a_file_fails) {
    struct no_file_case {
        const char* name;
        void (*before)(line_appender&);
        const char* text;  // given before end_line, or null
        stream_state after_end_line;
    };
    const std::vector<no_file_case> cases = {
        {"never opened", [](line_appender&) {}, nullptr, broken},
        {"never opened, with a text", [](line_appender&) {}, "a", broken},
        {"closed",
         [](line_appender& a) {
             a.open("list");
             a.close();
         },
         nullptr, broken},
        {"closed twice: failed, nothing pending",
         [](line_appender& a) {
             a.open("list");
             a.close();
             a.close();
         },
         nullptr,
         {.failed = true, .broken = true}},
        {"closed with no file: failed, nothing pending",
         [](line_appender& a) { a.close(); },
         "dropped",
         {.failed = true, .broken = true}},
        {"refused open", [](line_appender& a) { a.open("folder"); }, "dropped", broken},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_platform::reset();
        world().files["folder"].directory = true;
        line_appender appender;
        c.before(appender);
        if (c.text != nullptr) appender.write_text(c.text);
        appender.end_line();
        EXPECT_EQ(appender.state(), c.after_end_line);
        appender.close();
        EXPECT_EQ(appender.state(), (stream_state{.failed = true, .broken = true}));
        EXPECT_EQ(world().writes, 0);
        EXPECT_EQ(file(), "");
    }
}

TEST_F(line_appender_test, destruction_pushes_and_releases) {
    {
        line_appender appender;
        appender.open("list");
        appender.write_text("unended");
    }
    EXPECT_EQ(file(), "unended");
    EXPECT_EQ(world().closes, 1);
}

// A stream that holds no file holds no file of the other's: the answer is different, never
// unknown, even where the platform cannot tell files apart.
TEST_F(line_appender_test, same_file_is_different_when_either_stream_holds_no_file) {
    using support_pack::platform::file_sameness;
    world().identity_unknown = true;
    file("pack") = "a\n";
    struct open_case {
        const char* name;
        bool reader_open;
        bool appender_open;
        file_sameness expected;
    };
    const std::vector<open_case> cases = {
        {"neither opened", false, false, file_sameness::different},
        {"reader never opened", false, true, file_sameness::different},
        {"appender never opened", true, false, file_sameness::different},
        {"both open where files cannot be told apart", true, true, file_sameness::unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        support_pack::line_reader reader;
        line_appender appender;
        if (c.reader_open) reader.open("pack");
        if (c.appender_open) appender.open("list");
        EXPECT_EQ(support_pack::same_file(reader, appender), c.expected);
        if (c.reader_open) reader.close();
        if (c.appender_open) appender.close();
    }
}

}  // namespace
