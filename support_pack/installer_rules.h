// The installer's rules, said once: the two paths its run opens, its line buffer and the limit
// it reads with, and the bytes of a pack list that its reader does not take as data. The
// installer lives by them; the pack check includes them too, to tell a pack maker what an
// install makes of a pack.
#pragma once

namespace support_pack {

// A bare file name: the pack list in the current folder, the pack's.
inline constexpr const char* pack_list_path = "group21_figures.txt";
// Used exactly as written: the figure list in the parent of the current folder.
inline constexpr const char* figure_list_path = "../figure_list.txt";

inline constexpr int line_buffer_size = 256;
// Counts the terminating zero, so a piece holds at most piece_size data bytes and the last byte
// of the line buffer is never written.
inline constexpr int piece_limit = line_buffer_size - 1;
inline constexpr int piece_size = piece_limit - 1;
// What ends a line of the pack list; it is consumed, not stored.
inline constexpr char delimiter = '\n';

// Every CR of the pack list is dropped, and its first 0x1A ends it.
inline constexpr char cr = '\r';
inline constexpr char lf = '\n';
inline constexpr char end_of_text = '\x1a';

// Byte-order marks at the very start of the pack list: the UTF-8 one is dropped, and a pack list
// that begins with a UTF-16 one is refused.
inline constexpr unsigned char utf8_mark[] = {0xef, 0xbb, 0xbf};
inline constexpr unsigned char utf16_little_endian_mark[] = {0xff, 0xfe};
inline constexpr unsigned char utf16_big_endian_mark[] = {0xfe, 0xff};

}  // namespace support_pack
