// The figure list's scan against a plain model of it: the encoding told by decoding every
// byte, and the appended lines looked for by comparing them with every run of whole lines.
// The input draws a few short appended lines and a figure list from a small alphabet, so that
// matches, partial matches, CR LF pairs and UTF-8 characters are common, and feeds the list in
// blocks of a drawn size.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "figure_list_scan.h"
#include "fuzz_input.h"

namespace {

using support_pack_check::figure_encoding;

constexpr char alphabet[] = {'a',    'b',    '\r',   '\n',   '\n',   '\xc3',
                             '\xa9', '\xe2', '\x82', '\xac', '\xff', '\x0b'};

char letter(std::uint8_t byte) { return alphabet[byte % sizeof alphabet]; }

constexpr char piece_alphabet[] = {'a', 'b', '\xc3', '\xa9', '\xe2', '\x82', '\xac', '\xff', '\x0b'};

char piece_letter(std::uint8_t byte) { return piece_alphabet[byte % sizeof piece_alphabet]; }

figure_encoding model_encoding(const std::string& bytes) {
    if (bytes.empty()) return figure_encoding::empty;
    bool past_ascii = false;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        past_ascii = true;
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
            return figure_encoding::not_utf8;
        }
        for (std::size_t k = 1; k <= need; ++k) {
            if (i + k >= bytes.size()) return figure_encoding::not_utf8;
            const auto c = static_cast<unsigned char>(bytes[i + k]);
            if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xbf)) return figure_encoding::not_utf8;
        }
        i += need + 1;
    }
    return past_ascii ? figure_encoding::utf8 : figure_encoding::ascii;
}

std::uint64_t model_found_at(const std::string& bytes, const std::vector<std::string>& appended) {
    if (appended.empty()) return 0;
    std::vector<std::string> lines;  // whole lines, each without its LF and a CR before it
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\n') continue;
        std::string line = bytes.substr(start, i - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = i + 1;
    }
    for (std::size_t from = 0; from + appended.size() <= lines.size(); ++from) {
        bool all = true;
        for (std::size_t k = 0; k < appended.size() && all; ++k) all = lines[from + k] == appended[k];
        if (all) return from + 1;
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_input input(data, size);
    std::vector<std::string> appended(input.byte() % 5);
    for (std::string& line : appended) {
        const std::size_t length = input.byte() % 4;
        for (std::size_t i = 0; i < length; ++i) {
            // No CR and no LF in a piece, as the reader hands them out: the alphabet less
            // its CR and LF bytes.
            const char c = piece_letter(input.byte());
            line += c;
        }
    }
    const std::size_t block = 1 + input.byte() % 40;
    std::string figures;
    while (!input.empty()) figures += letter(input.byte());

    support_pack_check::appended_lines lines;
    for (const std::string& line : appended) lines.add(line.data(), line.size());
    support_pack_check::figure_list_scan scan(lines);
    for (std::size_t at = 0; at < figures.size(); at += block) {
        const std::string part = figures.substr(at, block);
        scan.feed(part.data(), part.size());
    }
    scan.finish();
    if (scan.encoding() != model_encoding(figures)) __builtin_trap();
    if (scan.found_at() != model_found_at(figures, appended)) __builtin_trap();
    return 0;
}
