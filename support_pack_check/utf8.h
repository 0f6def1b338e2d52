// UTF-8 as the check tells it apart, for every place that decodes (the pack list's scan and the
// figure list's): one step of a decoder that accepts only what the standard allows (no overlong
// forms, no surrogates, nothing past U+10FFFF), and the table of what may follow a lead byte
// that the step goes by.
#pragma once

namespace support_pack_check {

// What UTF-8 allows after a byte past 0x7F that begins a character: how many continuation
// bytes follow, and the range the first of them must be in; every later one is 0x80 to 0xBF.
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

// The character being decoded: the continuation bytes it still needs, and the range the next
// one must be in.
class utf8_decoder {
   public:
    // A character has begun and still needs a byte.
    bool in_character() const { return next_.needed > 0; }
    // The continuation bytes the character still needs where any of 0x80 to 0xBF may come
    // next; -1 where the next one's range is narrower (after E0, ED, F0 and F4).
    int plain_needed() const {
        return next_.needed > 0 && (next_.low != 0x80 || next_.high != 0xbf) ? -1 : next_.needed;
    }
    // Goes on as in a character that still needs `needed` continuation bytes, any of 0x80 to
    // 0xBF: where a scan that checks many bytes at once leaves one.
    void continue_with(int needed) { next_ = {needed, 0x80, 0xbf}; }

    // Takes the next byte of the text. False when the text is no longer UTF-8 here: the byte
    // begins no character, or a character still needed a byte and this one does not fit (it
    // then starts anew, as the first byte of what follows).
    bool take(unsigned char byte) {
        bool fits = true;
        if (next_.needed > 0) {
            if (byte >= next_.low && byte <= next_.high) {
                next_ = {next_.needed - 1, 0x80, 0xbf};
                return true;
            }
            fits = false;
        }
        next_ = byte < 0x80 ? utf8_lead{} : utf8_lead_of(byte);
        return fits && (byte < 0x80 || next_.needed > 0);
    }

    // The text ends here, or a byte that is no part of any character (a line's end) stands
    // here. False when that cuts a character off.
    bool end() {
        const bool whole = next_.needed == 0;
        next_ = {};
        return whole;
    }

   private:
    utf8_lead next_;
};

}  // namespace support_pack_check
