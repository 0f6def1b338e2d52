// The figure list's pass against a plain model of it: the encoding told by decoding every
// byte, every copy of the appended lines found by comparing them with every run of whole lines
// after the last copy, and the longest run of the first appended lines that ends the list.
// The input draws a few short appended lines, how many of them are kept (so that matches go
// past the kept lines), and a figure list from a small alphabet, so that matches, partial
// matches, CR LF pairs and UTF-8 characters are common, and hands the list out in reads of a
// drawn size.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "figure_list_scan.h"
#include "fuzz_input.h"
#include "lists_in_memory.h"

namespace {

using support_pack_check::figure_encoding;

constexpr char alphabet[] = {'a',    'b',    '\r',   '\n', '\n',   '\xc3', '\xa9', '\xe2', '\x82',
                             '\xac', '\xff', '\x0b', '\0', '\xef', '\xbb', '\xbf', '\xed', '\xf0'};

char letter(std::uint8_t byte) { return alphabet[byte % sizeof alphabet]; }

constexpr char piece_alphabet[] = {'a', 'b', '\xc3', '\xa9', '\xe2', '\x82', '\xac', '\xff', '\x0b'};

char piece_letter(std::uint8_t byte) { return piece_alphabet[byte % sizeof piece_alphabet]; }

// Whether a line's bytes are UTF-8, decoded one character at a time.
bool model_utf8(const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t need = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xbf;
        if (b >= 0xc2 && b <= 0xdf) {
            need = 1;
        } else if (b >= 0xe0 && b <= 0xef) {
            need = 2;
            if (b == 0xe0) low = 0xa0;
            if (b == 0xed) high = 0x9f;
        } else if (b >= 0xf0 && b <= 0xf4) {
            need = 3;
            if (b == 0xf0) low = 0x90;
            if (b == 0xf4) high = 0x8f;
        } else {
            return false;
        }
        for (std::size_t k = 1; k <= need; ++k) {
            if (i + k >= bytes.size()) return false;
            const auto c = static_cast<unsigned char>(bytes[i + k]);
            if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xbf)) return false;
        }
        i += need + 1;
    }
    return true;
}

// ASCII where no line holds a byte past 0x7F; UTF-8 where more lines past ASCII are UTF-8 than
// are not; otherwise not UTF-8. Lines split at every LF, the last one without LF too.
figure_encoding model_encoding(const std::string& bytes) {
    if (bytes.empty()) return figure_encoding::empty;
    std::size_t utf8_lines = 0;
    std::size_t other_lines = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= bytes.size(); ++i) {
        if (i < bytes.size() && bytes[i] != '\n') continue;
        const std::string line = bytes.substr(start, i - start);
        start = i + 1;
        const bool past_ascii = std::any_of(line.begin(), line.end(),
                                            [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
        if (!past_ascii) continue;
        ++(model_utf8(line) ? utf8_lines : other_lines);
    }
    if (utf8_lines == 0 && other_lines == 0) return figure_encoding::ascii;
    return utf8_lines > other_lines ? figure_encoding::utf8 : figure_encoding::not_utf8;
}

// The whole lines of the list, each without its LF and a CR before it; a last line without LF
// counts.
std::vector<std::string> model_lines(const std::string& bytes) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= bytes.size(); ++i) {
        if (i < bytes.size() && bytes[i] != '\n') continue;
        if (i == bytes.size() && start == bytes.size()) break;
        std::string line = bytes.substr(start, i - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = i + 1;
    }
    return lines;
}

struct model_copies {
    std::uint64_t copies = 0, first = 0, last = 0, cut_from = 0, cut_lines = 0;
};

model_copies model_find(const std::string& bytes, const std::vector<std::string>& appended) {
    model_copies found;
    if (appended.empty()) return found;
    const std::vector<std::string> lines = model_lines(bytes);
    // Lines too long to be one of the pack's (254 bytes and a CR) take part as lines that match none.
    const auto same = [&](std::size_t at, std::size_t k) {
        return lines[at].size() <= 254 && lines[at] == appended[k];
    };
    std::size_t from = 0;
    std::size_t after_last = 0;
    while (from + appended.size() <= lines.size()) {
        bool all = true;
        for (std::size_t k = 0; k < appended.size() && all; ++k) all = same(from + k, k);
        if (!all) {
            ++from;
            continue;
        }
        if (found.copies++ == 0) found.first = from + 1;
        found.last = from + 1;
        from += appended.size();
        after_last = from;
    }
    const std::size_t room = std::min(appended.size() - 1, lines.size() - after_last);
    for (std::size_t k = room; k >= 1; --k) {
        bool all = true;
        for (std::size_t i = 0; i < k && all; ++i) all = same(lines.size() - k + i, i);
        if (all) {
            found.cut_from = lines.size() - k + 1;
            found.cut_lines = k;
            break;
        }
    }
    return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_input input(data, size);
    std::vector<std::string> appended(input.byte() % 6);
    for (std::string& line : appended) {
        const std::size_t length = input.byte() % 4;
        for (std::size_t i = 0; i < length; ++i) {
            // No CR and no LF in a piece, as the reader hands them out: the alphabet less
            // its CR and LF bytes.
            line += piece_letter(input.byte());
        }
    }
    const std::size_t keep = 1 + input.byte() % 5;
    // Reads of a few bytes, or of the whole list, where the scan checks 32 bytes at a time.
    const std::uint8_t read_size = input.byte();
    const std::size_t block = read_size >= 0xc0 ? 1 << 16 : 1 + read_size % 40;
    std::string figures;
    while (!input.empty()) figures += letter(input.byte());

    support_pack_check::appended_lines lines(keep);
    for (const std::string& line : appended) lines.add(line.data(), line.size());
    figure_list_in_memory source(figures, block);
    appended_in_memory pack(appended);
    const support_pack_check::figure_list_facts facts =
        support_pack_check::scan_figure_list(source, figures.size(), lines, pack);
    if (facts.encoding != model_encoding(figures)) __builtin_trap();
    const model_copies model = model_find(figures, appended);
    if (facts.copies != model.copies || facts.first_copy != model.first || facts.last_copy != model.last)
        __builtin_trap();
    if (facts.cut_from != model.cut_from || facts.cut_lines != model.cut_lines) __builtin_trap();
    return 0;
}
