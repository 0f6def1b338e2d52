// The installer as a careful programmer would write it with the standard streams, kept for
// comparison only: std::getline in, std::ofstream out, flushed after every line so that each
// line is in the file before the next is read. It leaves the same figure list behind.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>

namespace {

void append_piece(std::ofstream& figures, const char* bytes, std::size_t count) {
    // A zero byte cuts the piece.
    if (const void* zero = std::memchr(bytes, '\0', count)) count = static_cast<const char*>(zero) - bytes;
    figures.write(bytes, static_cast<std::streamsize>(count));
    figures.write("\r\n", 2);
    figures.flush();
}

}  // namespace

int main() {
    constexpr std::size_t piece = 254;
    std::ifstream pack("group21_figures.txt", std::ios::binary);
    std::ofstream figures("../figure_list.txt", std::ios::binary | std::ios::app);
    std::string line;
    while (std::getline(pack, line)) {
        bool ended = !pack.eof();
        const auto end_of_text = line.find('\x1a');
        if (end_of_text != std::string::npos) {
            line.resize(end_of_text);
            ended = false;
        }
        line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
        const std::size_t whole = line.size() / piece;
        for (std::size_t i = 0; i < whole; ++i) append_piece(figures, line.data() + i * piece, piece);
        // A line ended by LF always gets its last piece, empty or not.
        if (ended || line.size() % piece != 0) {
            append_piece(figures, line.data() + whole * piece, line.size() % piece);
        }
        if (end_of_text != std::string::npos) break;
    }
}
