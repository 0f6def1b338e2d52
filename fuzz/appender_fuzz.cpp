// Fuzzes the line appender over the in-memory platform. The input chooses what each write
// to the file accepts (all of it, some of it, nothing, or an error), whether that goes on for
// good after a while, whether a release or the positioning at open fails, the old content of
// the file, and a run of calls (write_text with texts of any length, end_line, close, open,
// destruction). After every call the bytes that reached the file and the state must match a
// small model of the appender written here, so no byte may reach the file twice or be lost.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fake_platform.h"
#include "fuzz_input.h"
#include "text_line_files.h"

namespace {

using support_pack::line_appender;
using support_pack::stream_state;

void check(bool holds) {
    if (!holds) std::abort();
}

constexpr std::size_t pending_size = 512;

// How the fake file answers writes: the same settings the fake platform gets.
struct write_plan {
    std::vector<std::ptrdiff_t> schedule;  // the first writes: the most bytes each takes, -1: an error
    std::ptrdiff_t after = -2;  // every later write: -2 takes it all, -1 an error, else at most that
    fake_platform::fault close_fault;
    bool refuse_move = false;

    [[nodiscard]] std::ptrdiff_t accepted(int call, std::size_t size) const {
        const std::ptrdiff_t most =
            static_cast<std::size_t>(call) <= schedule.size() ? schedule[call - 1] : after;
        if (most == -2) return static_cast<std::ptrdiff_t>(size);
        if (most < 0) return -1;
        return std::min(most, static_cast<std::ptrdiff_t>(size));
    }
};

// The appender in its plainest form: the text given and not yet in the file, and how much of
// its CR LF form a failed push already wrote. Every push writes the rest of that form in one
// write, however long it is; until a write has got through since open, that write begins with
// the line end the file's last line lacks (none after an LF or in an empty file, an LF after a
// CR, CR LF after any other byte), which it looks at anew each time; a file that begins with a
// UTF-16 byte-order mark is let go there instead, unwritten, as if it had never opened.
class model_appender {
   public:
    explicit model_appender(const write_plan& plan, std::string old) : plan_(plan), file_(std::move(old)) {}

    void open(bool refused) {
        if (has_file_) {
            state_ = {.failed = true};
            return;
        }
        if (refused) {
            state_ = {.broken = true};
            return;
        }
        has_file_ = true;
        look_at_end_first_ = true;
        pending_.clear();
        written_ = 0;
        state_ = plan_.refuse_move ? stream_state{.broken = true} : stream_state{};
    }

    void write_text(const std::string& text) {
        if (state_.failed_or_broken()) return;
        if (!store(text.substr(0, text.find('\0')))) state_.broken = true;
    }

    void end_line() {
        if (!state_.failed_or_broken() && !store("\n")) state_.broken = true;
        if (!push()) state_.broken = true;
    }

    void close() {
        if (!has_file_) {
            state_.failed = true;
            return;
        }
        const bool pushed = push();
        // A push that found a UTF-16 file let it go already: there is nothing left to release.
        const bool released = !has_file_ || !plan_.close_fault.hits(++closes_);
        has_file_ = false;
        if (pushed && released) {
            state_ = {};
        } else {
            state_.failed = true;
        }
    }

    // The appender goes and a new one takes its place.
    void replace() {
        if (has_file_) {
            push();
            if (has_file_) ++closes_;  // unless a UTF-16 file was let go by that push
        }
        has_file_ = false;
        pending_.clear();
        written_ = 0;
        state_ = {};
    }

    [[nodiscard]] const std::string& file() const { return file_; }
    [[nodiscard]] stream_state state() const { return state_; }
    [[nodiscard]] int writes() const { return writes_; }

   private:
    bool store(const std::string& bytes) {
        for (const char byte : bytes) {
            if (pending_.size() == pending_size && !push()) return false;
            pending_ += byte;
        }
        return true;
    }

    bool push() {
        if (!has_file_) return false;
        std::string out;
        for (const char byte : pending_) {
            if (byte == '\n') out += '\r';
            out += byte;
        }
        if (written_ < out.size()) {
            if (look_at_end_first_ && (file_.starts_with("\xff\xfe") || file_.starts_with("\xfe\xff"))) {
                has_file_ = false;
                ++closes_;  // the release of the file, whose outcome decides nothing
                return false;
            }
            const std::string owed = look_at_end_first_ ? owed_line_end() : "";
            const std::string write = owed + out.substr(written_);
            const std::ptrdiff_t took = plan_.accepted(++writes_, write.size());
            if (took > 0) {
                file_ += write.substr(0, static_cast<std::size_t>(took));
                if (static_cast<std::size_t>(took) >= owed.size()) {
                    look_at_end_first_ = false;
                    written_ += static_cast<std::size_t>(took) - owed.size();
                }
            }
            if (took != static_cast<std::ptrdiff_t>(write.size())) return false;
        }
        pending_.clear();
        written_ = 0;
        return true;
    }

    [[nodiscard]] std::string owed_line_end() const {
        if (file_.empty() || file_.back() == '\n') return "";
        return file_.back() == '\r' ? "\n" : "\r\n";
    }

    const write_plan& plan_;
    bool has_file_ = false;
    bool look_at_end_first_ = false;
    stream_state state_;
    std::string pending_;
    std::size_t written_ = 0;
    std::string file_;
    int writes_ = 0;
    int closes_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_input in(data, size);
    fake_platform::reset();
    auto& w = fake_platform::the_world();

    write_plan plan;
    for (int n = in.byte() % 64; n > 0; --n) {
        const std::uint8_t b = in.byte();
        plan.schedule.push_back(b == 0xff ? -1 : b >= 0x80 ? -2 : b);
    }
    const std::uint8_t after = in.byte();
    plan.after = after < 0xc0 ? -2 : after == 0xff ? -1 : after % 0x40;
    const std::uint8_t faults = in.byte();
    plan.close_fault = {faults % 4, (faults & 0x04) != 0};
    plan.refuse_move = (faults & 0x08) != 0;
    const std::uint8_t old_size = in.byte();
    const bool file_exists = old_size != 0xff;
    const std::string old = file_exists ? in.bytes(old_size % 16) : "";

    // The fake platform, set up the same way: the schedule first, then what comes after.
    for (const std::ptrdiff_t most : plan.schedule) w.write_schedule.push_back(most == -2 ? 1 << 20 : most);
    if (plan.after != -2) {
        w.write_fault = {static_cast<int>(plan.schedule.size()) + 1, true};
        w.write_fault_accepts = plan.after;
    }
    w.close_error = plan.close_fault;
    w.refuse_move = plan.refuse_move;
    if (file_exists) w.files["list"].bytes = old;
    w.files["folder"].directory = true;

    model_appender model(plan, old);
    auto appender = std::make_unique<line_appender>();
    appender->open("list");
    model.open(false);
    while (!in.empty()) {
        const std::uint8_t c = in.byte();
        bool state_seen = true;
        if (c < 0xa0) {
            std::size_t length = in.byte();
            if ((c & 0x10) != 0) length *= 4;
            const std::string text = in.bytes(length);
            appender->write_text(text.c_str());
            model.write_text(text);
        } else if (c < 0xe0) {
            appender->end_line();
            model.end_line();
        } else if (c < 0xf0) {
            appender->close();
            model.close();
        } else if (c < 0xf8) {
            const bool refused = (c & 1) != 0;
            appender->open(refused ? "folder" : "list");
            model.open(refused);
        } else {
            appender = std::make_unique<line_appender>();
            model.replace();
            state_seen = false;
        }
        if (state_seen) check(appender->state() == model.state());
        check(w.files["list"].bytes == model.file());
        check(w.writes == model.writes());
    }
    appender.reset();
    model.replace();
    check(w.files["list"].bytes == model.file());
    check(w.open_handles == 0);
    return 0;
}
