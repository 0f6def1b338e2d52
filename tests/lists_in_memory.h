// The figure list and the appended lines in memory, as the figure list's pass reads them: the
// list handed out at most a given number of bytes a read, the lines read again from a list of
// them. For its unit tests and its fuzzer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "figure_list_scan.h"

class figure_list_in_memory final : public support_pack_check::figure_source {
   public:
    figure_list_in_memory(const std::string& bytes, std::size_t most_a_read)
        : bytes_(bytes), most_(most_a_read) {}
    std::ptrdiff_t read_at(std::uint64_t offset, char* into, std::size_t size) override {
        if (offset >= bytes_.size()) return 0;
        const std::size_t count = std::min({size, most_, bytes_.size() - static_cast<std::size_t>(offset)});
        std::memcpy(into, bytes_.data() + offset, count);
        return static_cast<std::ptrdiff_t>(count);
    }

   private:
    const std::string& bytes_;
    std::size_t most_;
};

class appended_in_memory final : public support_pack_check::appended_source {
   public:
    explicit appended_in_memory(const std::vector<std::string>& lines) : lines_(lines) {}
    bool restart() override {
        next_ = 0;
        return true;
    }
    std::ptrdiff_t next(char* into) override {
        if (next_ == lines_.size()) return -1;
        const std::string& line = lines_[next_++];
        std::memcpy(into, line.data(), line.size());
        return static_cast<std::ptrdiff_t>(line.size());
    }

   private:
    const std::vector<std::string>& lines_;
    std::size_t next_ = 0;
};
