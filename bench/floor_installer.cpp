// The system-call floor of an installer, for the bench script only: run in a pack's folder,
// it makes exactly the calls that any installer keeping the per-line promise must make for
// that pack list, and nothing else. It reads the pack list in 512-byte blocks and, after
// each read, writes every line that read completed, one write per line, then closes both
// files. The bytes of every write are worked out beforehand, and the CPU time that took is
// printed, so that the bench script can leave it out: what remains is the replay.
//
// It knows only what the bench packs need: lines ended by LF or CR LF, pieces of at most 254
// bytes. A pack with a zero byte or a 0x1A in it is refused.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr std::size_t block_size = 512;
constexpr std::size_t piece_limit = 254;

// One write of the replay: its bytes in the prepared output, and how many bytes of the pack
// list must have been read before it may be made.
struct planned_write {
    std::size_t begin;
    std::size_t size;
    std::size_t read_before;
};

double cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main() {
    std::ifstream pack_file("group21_figures.txt", std::ios::binary);
    const std::string pack{std::istreambuf_iterator<char>(pack_file), {}};
    if (pack.find('\0') != std::string::npos || pack.find('\x1a') != std::string::npos) {
        std::fputs("floor_installer: packs with a zero byte or 0x1A are not replayed\n", stderr);
        return 2;
    }

    std::string output;
    std::vector<planned_write> writes;
    std::size_t piece_begin = 0;
    const auto end_piece = [&](std::size_t read_before) {
        output += "\r\n";
        writes.push_back({piece_begin, output.size() - piece_begin, read_before});
        piece_begin = output.size();
    };
    for (std::size_t at = 0; at < pack.size(); ++at) {
        const char byte = pack[at];
        if (byte == '\r') continue;
        if (byte == '\n') {
            end_piece(at + 1);
            continue;
        }
        output += byte;
        if (output.size() - piece_begin == piece_limit) end_piece(at + 1);
    }
    // A last line without LF goes out once the last byte of the pack list is read: the size
    // at open tells that no more data comes, so no read has to find the end.
    if (output.size() > piece_begin) end_piece(pack.size());

    std::vector<char> block(block_size);
    const double preparation = cpu_seconds();

    const int pack_list = ::open("group21_figures.txt", O_RDONLY | O_CLOEXEC);
    const int figure_list = ::open("../figure_list.txt", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    std::size_t read_so_far = 0;
    std::size_t next = 0;
    while (read_so_far < pack.size()) {
        const ssize_t got = ::read(pack_list, block.data(), block_size);
        if (got <= 0) return 1;
        read_so_far += static_cast<std::size_t>(got);
        for (; next < writes.size() && writes[next].read_before <= read_so_far; ++next) {
            if (::write(figure_list, output.data() + writes[next].begin, writes[next].size) < 0) return 1;
        }
    }
    ::close(pack_list);
    ::close(figure_list);

    std::printf("%.6f\n", preparation);
    return 0;
}
