// Throughput of the line reader and the line appender over an in-memory file, for the kinds
// of pack list that cost differently: short lines, lines cut into 254-byte pieces, and lines
// ended by CR alone (one long line for the reader).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "memory_platform.h"
#include "text_line_files.h"

namespace {

constexpr int piece_limit = 255;
constexpr std::size_t pack_size = 1 << 20;

enum pack_kind { short_lines, long_lines, cr_only_lines };

// About a megabyte of made-up entries of the given kind.
std::string make_pack(pack_kind kind) {
    std::string pack;
    for (int n = 0; pack.size() < pack_size; ++n) {
        switch (kind) {
            case short_lines:
                pack += "Figure " + std::to_string(n) + ", a made-up entry of a pack\r\n";
                break;
            case long_lines:
                pack += std::string(600, static_cast<char>('a' + n % 26)) + "\r\n";
                break;
            case cr_only_lines:
                pack += "Figure " + std::to_string(n) + ", a made-up entry of a pack\r";
                break;
        }
    }
    return pack;
}

// The pieces the reader makes of a pack, as the appender receives them.
std::vector<std::string> pieces_of(const std::string& pack) {
    memory_platform::set_input(pack);
    support_pack::line_reader reader;
    reader.open("pack");
    std::vector<std::string> pieces;
    char line[256];
    for (;;) {
        reader.read_line(line, piece_limit, '\n');
        if (reader.state().failed_or_broken()) break;
        pieces.emplace_back(line);
    }
    return pieces;
}

void read_pack(benchmark::State& state, pack_kind kind) {
    const std::string pack = make_pack(kind);
    memory_platform::set_input(pack);
    char line[256];
    for (auto _ : state) {
        support_pack::line_reader reader;
        reader.open("pack");
        while (!reader.state().failed_or_broken()) {
            reader.read_line(line, piece_limit, '\n');
            benchmark::DoNotOptimize(line);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pack.size()));
}

void append_pieces(benchmark::State& state, pack_kind kind) {
    const std::string pack = make_pack(kind);
    const std::vector<std::string> pieces = pieces_of(pack);
    for (auto _ : state) {
        support_pack::line_appender appender;
        appender.open("list");
        for (const auto& piece : pieces) {
            appender.write_text(piece.c_str());
            appender.end_line();
        }
        appender.close();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pack.size()));
}

// The registration run's loop, reader and appender together.
void copy_pack(benchmark::State& state, pack_kind kind) {
    const std::string pack = make_pack(kind);
    memory_platform::set_input(pack);
    char line[256];
    for (auto _ : state) {
        support_pack::line_reader reader;
        support_pack::line_appender appender;
        reader.open("pack");
        appender.open("list");
        while (!reader.state().failed_or_broken()) {
            reader.read_line(line, piece_limit, '\n');
            if (reader.state().failed_or_broken()) continue;
            appender.write_text(line);
            appender.end_line();
        }
        reader.close();
        appender.close();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pack.size()));
}

BENCHMARK_CAPTURE(read_pack, short_lines, short_lines);
BENCHMARK_CAPTURE(read_pack, long_lines, long_lines);
BENCHMARK_CAPTURE(read_pack, cr_only_lines, cr_only_lines);
BENCHMARK_CAPTURE(append_pieces, short_lines, short_lines);
BENCHMARK_CAPTURE(append_pieces, long_lines, long_lines);
BENCHMARK_CAPTURE(append_pieces, cr_only_lines, cr_only_lines);
BENCHMARK_CAPTURE(copy_pack, short_lines, short_lines);
BENCHMARK_CAPTURE(copy_pack, long_lines, long_lines);
BENCHMARK_CAPTURE(copy_pack, cr_only_lines, cr_only_lines);

}  // namespace

BENCHMARK_MAIN();
