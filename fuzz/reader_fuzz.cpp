// Fuzzes the line reader over the in-memory platform. The input chooses how many bytes each
// read of the file delivers, which reads fail or report the end early, whether a release
// fails, a run of calls (read_line with various limits and delimiters, close, open), and
// the bytes of the file. After every call the piece and the state must match a small model
// of the reader written here, byte by byte, and nothing past the piece may be written.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "fuzz_input.h"
#include "text_line_files.h"

namespace {

using support_pack::line_reader;
using support_pack::stream_state;

void check(bool holds) {
    if (!holds) std::abort();
}

// How the fake file answers reads: the same settings the fake platform gets.
struct read_plan {
    std::size_t block = line_reader::block_size;
    std::string schedule;  // one byte a read: see `most_bytes`
    fake_platform::fault close_fault;

    // The most bytes the Nth read delivers, or -1 for an error.
    [[nodiscard]] std::ptrdiff_t most_bytes(int call) const {
        if (static_cast<std::size_t>(call) > schedule.size()) return static_cast<std::ptrdiff_t>(block);
        const auto b = static_cast<std::uint8_t>(schedule[call - 1]);
        if (b == 0xff) return -1;
        return b < 0x80 ? b : static_cast<std::ptrdiff_t>(block);
    }
};

// The reader as a plain byte-at-a-time machine: the bytes still to come from the open file
// after CR bytes are dropped and the first 0x1A ends them.
class model_reader {
   public:
    model_reader(const std::string& file, const read_plan& plan) : file_(file), plan_(plan) {}

    void open(bool exists) {
        if (open_) {
            state_ = {.failed = true};
            return;
        }
        if (!exists) {
            state_ = {.broken = true};
            return;
        }
        open_ = true;
        position_ = 0;
        ahead_.clear();
        end_of_text_ = false;
        state_ = {};
        if (!take_start()) {
            ++closes_;  // the refused file is released at once, whatever the release reports
            open_ = false;
            ahead_.clear();
            state_ = {.broken = true};
        }
    }

    // Gives the piece; `stored` tells whether the zero byte was stored at all, and `dropped`
    // how many bytes of a piece cut by a read error were stored and then cleared to zero.
    std::string read_line(int limit, char delimiter, bool& stored, std::size_t& dropped) {
        dropped = 0;
        stored = limit >= 1;
        if (!stored || !state_.good()) {
            state_.failed = true;
            return "";
        }
        std::string piece;
        for (int room = limit - 1; room > 0; --room) {
            if (ahead_.empty()) {
                const fetched got = fetch();
                if (got == fetched::error) {  // the piece so far is dropped
                    state_.end = state_.failed = true;
                    dropped = piece.size();
                    return "";
                }
                if (got == fetched::nothing) {
                    state_.end = true;
                    if (piece.empty()) state_.failed = true;
                    break;
                }
            }
            const char byte = ahead_.front();
            ahead_.erase(0, 1);
            if (byte == delimiter) break;
            piece += byte;
        }
        return piece;
    }

    void close() {
        if (!open_) {
            state_.failed = true;
            return;
        }
        open_ = false;
        ahead_.clear();
        if (plan_.close_fault.hits(++closes_)) {
            state_.failed = true;
        } else {
            state_ = {};
        }
    }

    [[nodiscard]] stream_state state() const { return state_; }
    [[nodiscard]] int reads() const { return reads_; }

   private:
    enum class fetched { some, nothing, error };

    // The start of the file, read at open: the first bytes of the file (before any 0x1A) that
    // the reads deliver, read on while they are the start of a byte-order mark. A UTF-16 mark
    // refuses the file, a UTF-8 one is dropped, a read error or an early end leaves no data.
    bool take_start() {
        std::string start;
        while (position_ < file_.size() && !end_of_text_) {
            const std::ptrdiff_t most = plan_.most_bytes(++reads_);
            if (most < 0) {
                end_of_text_ = true;
                return true;
            }
            const std::size_t room = line_reader::block_size - start.size();
            std::string got = file_.substr(position_, std::min<std::size_t>(most, room));
            position_ += got.size();
            if (got.empty()) {
                end_of_text_ = true;
                break;
            }
            if (const std::size_t eot = got.find('\x1a'); eot != std::string::npos) {
                end_of_text_ = true;
                got.resize(eot);
            }
            start += got;
            const bool may_be_a_mark = start.size() < 3 && (std::string("\xef\xbb\xbf").starts_with(start) ||
                                                            std::string("\xff\xfe").starts_with(start) ||
                                                            std::string("\xfe\xff").starts_with(start));
            // a UTF-16 mark is whole at two bytes
            if (!may_be_a_mark || (start.size() >= 2 && start[0] != '\xef')) break;
        }
        if (start.starts_with("\xff\xfe") || start.starts_with("\xfe\xff")) return false;
        if (start.starts_with("\xef\xbb\xbf")) start.erase(0, 3);
        for (const char byte : start) {
            if (byte != '\r') ahead_ += byte;
        }
        return true;
    }

    fetched fetch() {
        while (ahead_.empty()) {
            if (!open_ || end_of_text_) return fetched::nothing;
            if (position_ >= file_.size()) return fetched::nothing;  // the size at open ends the data
            const std::ptrdiff_t most = plan_.most_bytes(++reads_);
            if (most < 0) return fetched::error;
            std::string got = file_.substr(position_, std::min<std::size_t>(most, line_reader::block_size));
            position_ += got.size();
            if (got.empty()) return fetched::nothing;
            if (const std::size_t eot = got.find('\x1a'); eot != std::string::npos) {
                end_of_text_ = true;
                got.resize(eot);
            }
            for (const char byte : got) {
                if (byte != '\r') ahead_ += byte;
            }
        }
        return fetched::some;
    }

    const std::string& file_;
    const read_plan& plan_;
    bool open_ = false;
    std::size_t position_ = 0;
    std::string ahead_;  // fetched, converted and not yet taken
    bool end_of_text_ = false;
    stream_state state_;
    int reads_ = 0;
    int closes_ = 0;
};

constexpr int limits[] = {255, 255, 255, 255, 255, 255, 1, 2, 3, 4, 128, 254, 256, 300, 0, -1};
constexpr char delimiters[] = {'\n', '\r', '\0', '\xff'};

// One read_line on both, compared.
void read_both(line_reader& reader, model_reader& model, int limit, char delimiter) {
    constexpr char guard = '\xee';
    char buffer[320];
    std::memset(buffer, guard, sizeof buffer);
    reader.read_line(buffer, limit, delimiter);
    bool stored = false;
    std::size_t dropped = 0;
    const std::string piece = model.read_line(limit, delimiter, stored, dropped);
    std::size_t untouched_from = 0;
    if (stored) {
        check(std::memcmp(buffer, piece.data(), piece.size()) == 0);
        check(buffer[piece.size()] == '\0');
        untouched_from = piece.size() + 1;
        // A piece dropped by a read error had its bytes at [0, dropped), now zero bytes.
        for (std::size_t i = 1; i < dropped; ++i) check(buffer[i] == '\0');
        untouched_from = std::max(untouched_from, dropped);
    }
    for (std::size_t i = untouched_from; i < sizeof buffer; ++i) check(buffer[i] == guard);
    check(reader.state() == model.state());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_input in(data, size);
    fake_platform::reset();
    auto& w = fake_platform::the_world();

    read_plan plan;
    const std::uint8_t block = in.byte();
    plan.block = block == 0xff ? line_reader::block_size : 1 + block * 2U;
    plan.schedule = in.bytes(in.byte() % 16);
    const std::uint8_t close_fault = in.byte();
    plan.close_fault = {close_fault % 4, (close_fault & 0x80) != 0};
    const std::string calls = in.bytes(in.byte() % 32);
    const std::string file = in.bytes(size);

    w.read_block = plan.block;
    for (int call = 1; call <= static_cast<int>(plan.schedule.size()); ++call) {
        w.read_schedule.push_back(plan.most_bytes(call));
    }
    w.close_error = plan.close_fault;
    w.files["pack"].bytes = file;

    model_reader model(file, plan);
    {
        line_reader reader;
        reader.open("pack");
        model.open(true);
        check(reader.state() == model.state());
        for (const char call : calls) {
            const auto c = static_cast<std::uint8_t>(call);
            if (c < 0xc0) {
                read_both(reader, model, limits[c % 16], delimiters[(c >> 4) % 4]);
            } else if (c < 0xf0) {
                reader.close();
                model.close();
            } else {
                const bool exists = (c & 1) == 0;
                reader.open(exists ? "pack" : "missing");
                model.open(exists);
            }
            check(reader.state() == model.state());
        }
        // Then as the registration run does, to the end of the data.
        for (std::size_t guard = 0; guard <= file.size() + 2 && !reader.state().failed_or_broken(); ++guard) {
            read_both(reader, model, 255, '\n');
        }
        check(reader.state().failed_or_broken());
        read_both(reader, model, 255, '\n');  // and once more: the failure sticks
        check(w.reads == model.reads());
    }
    check(w.open_handles == 0);
    return 0;
}
