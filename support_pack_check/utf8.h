// What UTF-8 allows after a byte past 0x7F that begins a character, for the check's two
// decoders (the pack list's and the figure list's): how many continuation bytes follow, and the
// range the first of them must be in, which rules out overlong forms, surrogates and anything
// past U+10FFFF; every later one is 0x80 to 0xBF.
#pragma once

namespace support_pack_check {

struct utf8_lead {
    int needed = 0;  // 0: the byte begins no character
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
};

constexpr utf8_lead utf8_lead_of(unsigned char byte) {
    const auto at = [](int value) { return static_cast<unsigned char>(value); };
    if (byte >= 0xc2 && byte <= 0xdf) return {1, 0x80, 0xbf};
    if (byte >= 0xe0 && byte <= 0xef)
        return {2, at(byte == 0xe0 ? 0xa0 : 0x80), at(byte == 0xed ? 0x9f : 0xbf)};
    if (byte >= 0xf0 && byte <= 0xf4)
        return {3, at(byte == 0xf0 ? 0x90 : 0x80), at(byte == 0xf4 ? 0x8f : 0xbf)};
    return {};
}

}  // namespace support_pack_check
