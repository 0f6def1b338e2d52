// Fuzzes the agreement of the pack checker with the installer, over the in-memory platform:
// for the same pack list and figure list, what `support_pack_check --show` writes must be,
// byte for byte, what the installer's run appends. The input chooses how many bytes each read
// delivers and how the figure list stands; the rest is the pack list. The check must change
// no file, and its exit status must say what the install does: 2 exactly when it appends
// nothing, and 0 only when every line arrives as it is written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "fake_platform.h"
#include "fuzz_input.h"
#include "pack_check.h"

int run_installer();  // support_pack_installer/main.cpp, its entry point renamed

namespace {

constexpr const char* pack_list = "group21_figures.txt";
constexpr const char* figure_list = "../figure_list.txt";

void check(bool holds) {
    if (!holds) std::abort();
}

class string_output final : public support_pack_check::output {
   public:
    void write(const char* bytes, std::size_t size) override { text.append(bytes, size); }
    std::string text;
};

struct layout {
    std::size_t read_block;
    std::optional<fake_platform::fake_file> figures;  // nullopt: no figure list
    std::string pack;
};

void lay_out(const layout& l) {
    fake_platform::reset();
    auto& w = fake_platform::the_world();
    w.read_block = l.read_block;
    w.files[pack_list].bytes = l.pack;
    if (l.figures) w.files[figure_list] = *l.figures;
}

// The pack list as an install that changes nothing would append it: each line, its CR LF or
// LF line end made CR LF, a last line without LF given one, a last byte 0x1A and a UTF-8
// byte-order mark at its start left out.
std::string as_written(std::string pack) {
    if (!pack.empty() && pack.back() == '\x1a') pack.pop_back();
    if (pack.starts_with("\xef\xbb\xbf")) pack.erase(0, 3);
    std::string out;
    std::size_t at = 0;
    while (at < pack.size()) {
        std::size_t lf = pack.find('\n', at);
        if (lf == std::string::npos) lf = pack.size();
        std::size_t end = lf;
        if (end > at && pack[end - 1] == '\r') --end;
        out += pack.substr(at, end - at) + "\r\n";
        at = lf + 1;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_input in(data, size);
    constexpr std::size_t read_blocks[] = {512, 1, 2, 3, 7, 100, 255, 511};
    layout l{read_blocks[in.byte() % 8], std::nullopt, {}};
    switch (in.byte() % 10) {
        case 0:
            break;
        case 1:
            l.figures = fake_platform::fake_file{};
            break;
        case 2:
            l.figures = fake_platform::fake_file{.bytes = "old\r\n"};
            break;
        case 3:
            l.figures = fake_platform::fake_file{.bytes = "cut"};
            break;
        case 4:
            l.figures = fake_platform::fake_file{.bytes = "old\r\n", .writable = false};
            break;
        case 5:
            l.figures = fake_platform::fake_file{.bytes = "old\r"};
            break;
        case 6:
            l.figures = fake_platform::fake_file{.bytes = "old\n"};
            break;
        case 7:
            l.figures = fake_platform::fake_file{.bytes = std::string("old\r\n\0\0", 7)};
            break;
        case 8:
            l.figures = fake_platform::fake_file{.bytes = std::string("\xff\xfeo\0l\0d\0", 8)};
            break;
        default:
            l.figures = fake_platform::fake_file{.directory = true};
            break;
    }
    l.pack = in.bytes(size);

    lay_out(l);
    check(run_installer() == 0);
    const auto& w = fake_platform::the_world();
    const auto after = w.files.find(figure_list);
    const std::string before = l.figures ? l.figures->bytes : "";
    const std::string appended = after == w.files.end() || after->second.bytes.size() < before.size()
                                     ? ""
                                     : after->second.bytes.substr(before.size());

    lay_out(l);
    string_output out;
    string_output err;
    const char* const argv[] = {"support_pack_check", "--show"};
    const int status = support_pack_check::run_check(2, argv, out, err);
    check(out.text == appended);
    check(w.files.contains(figure_list) == l.figures.has_value());
    if (l.figures) check(w.files.at(figure_list).bytes == l.figures->bytes);
    check(w.files.at(pack_list).bytes == l.pack);
    check(w.open_handles == 0);
    check(w.writes == 0);

    check((status == support_pack_check::nothing_or_unknown) == appended.empty());
    // A figure list whose last line has no line end gets one before the pack's first line.
    const std::string owed = before.empty() || before.back() == '\n' ? ""
                             : before.back() == '\r'                 ? "\n"
                                                                     : "\r\n";
    if (status == support_pack_check::as_written) check(appended == owed + as_written(l.pack));
    return 0;
}
