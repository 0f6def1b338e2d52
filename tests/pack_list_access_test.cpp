// Which way the Windows layer reads a pack list, from the attributes and the reparse tag of the
// file itself: read it through the handle that asked, open it again so that the file system's
// filter serves its data, or refuse it; which handles that leaves open; and when two handles
// are open on one file. Tags and ids are numbers and the system sits behind a seam that a
// fake stands in for here, so every table runs on every target.
#include "platform/pack_list_access.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

namespace platform = support_pack::platform;
namespace file = support_pack::platform::windows_file;
using platform::file_sameness;
using platform::pack_list_access;

// The attributes of a plain file that carries a reparse point, as Windows gives them (archive
// set; the cloud placeholders also carry offline or recall bits, which change nothing here).
constexpr std::uint32_t archive = 0x20;                    // FILE_ATTRIBUTE_ARCHIVE
constexpr std::uint32_t offline = 0x1000;                  // FILE_ATTRIBUTE_OFFLINE
constexpr std::uint32_t recall_on_data_access = 0x400000;  // FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS
constexpr std::uint32_t reparse_file = archive | file::reparse_point;

const char* name_of(pack_list_access access) {
    switch (access) {
        case pack_list_access::read_here:
            return "read here";
        case pack_list_access::read_through_filter:
            return "read through the filter";
        case pack_list_access::refuse:
            return "refuse";
    }
    return "?";
}

struct access_case {
    const char* name;
    std::uint32_t attributes;
    std::uint32_t tag;
    pack_list_access expected;
};

TEST(pack_list_access, follows_the_kind_of_file_and_its_reparse_tag) {
    const std::vector<access_case> cases = {
        {"no reparse point", archive, 0, pack_list_access::read_here},
        {"no reparse point, a stray tag that means nothing then", archive, file::symbolic_link_tag,
         pack_list_access::read_here},
        {"symbolic link", reparse_file, file::symbolic_link_tag, pack_list_access::refuse},
        {"junction or mount point", reparse_file, file::mount_point_tag, pack_list_access::refuse},
        {"WSL link", reparse_file, file::wsl_link_tag, pack_list_access::refuse},
        {"unknown tag with the name-surrogate bit", reparse_file, 0x2000ABCD, pack_list_access::refuse},
        {"cloud placeholder (OneDrive), plain tag", reparse_file, file::cloud_tag,
         pack_list_access::read_through_filter},
        {"cloud placeholder, variant 1", reparse_file, 0x9000101A, pack_list_access::read_through_filter},
        {"cloud placeholder, variant F, online only", reparse_file | offline | recall_on_data_access,
         0x9000F01A, pack_list_access::read_through_filter},
        {"deduplicated (Windows Server)", reparse_file, file::deduplicated_tag,
         pack_list_access::read_through_filter},
        {"compressed with compact /EXE (WOF)", reparse_file, file::compressed_tag,
         pack_list_access::read_through_filter},
        {"on slower storage (HSM)", reparse_file | offline, file::storage_manager_tag,
         pack_list_access::read_through_filter},
        {"on slower storage (HSM2)", reparse_file, file::storage_manager_2_tag,
         pack_list_access::read_through_filter},
        {"unknown third-party tag without the bit", reparse_file, 0x0000ABCD,
         pack_list_access::read_through_filter},
        {"directory", file::directory, 0, pack_list_access::refuse},
        {"directory with a cloud tag (an OneDrive folder)", file::directory | file::reparse_point,
         file::cloud_tag, pack_list_access::refuse},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(name_of(platform::pack_list_access_for(c.attributes, c.tag)), name_of(c.expected));
    }
}

// ---- Which file a handle is open on.

platform::file_identity full_id(std::uint64_t volume, std::uint64_t low, std::uint64_t high = 0) {
    return {
        .from = platform::file_identity::source::full_id, .volume = volume, .id_low = low, .id_high = high};
}

platform::file_identity file_index(std::uint64_t volume, std::uint64_t index) {
    return {.from = platform::file_identity::source::file_index, .volume = volume, .id_low = index};
}

// An identity the system did not tell, whatever numbers it holds.
platform::file_identity not_told(std::uint64_t volume, std::uint64_t id) {
    return {.from = platform::file_identity::source::none, .volume = volume, .id_low = id};
}

const char* name_of(file_sameness sameness) {
    switch (sameness) {
        case file_sameness::same:
            return "same";
        case file_sameness::different:
            return "different";
        case file_sameness::unknown:
            return "unknown";
    }
    return "?";
}

struct identity_case {
    const char* name;
    platform::file_identity a;
    platform::file_identity b;
    file_sameness expected;
};

TEST(file_identity, two_handles_are_one_file_only_when_their_full_ids_say_so) {
    const std::vector<identity_case> cases = {
        {"the same full id", full_id(7, 0x1234, 0x99), full_id(7, 0x1234, 0x99), file_sameness::same},
        {"another file on the volume", full_id(7, 0x1234), full_id(7, 0x1235), file_sameness::different},
        {"ids that differ only in the high half (ReFS)", full_id(7, 0x1234, 1), full_id(7, 0x1234, 2),
         file_sameness::different},
        {"the same id on another volume", full_id(7, 0x1234), full_id(8, 0x1234), file_sameness::different},
        {"volumes that differ only above 32 bits", full_id(0x1'0000'0007, 0x1234), full_id(7, 0x1234),
         file_sameness::different},
        {"a volume whose ids are all zero", full_id(7, 0), full_id(7, 0), file_sameness::unknown},
        {"one id all zero", full_id(7, 0x1234), full_id(7, 0), file_sameness::unknown},
        {"a file id whose low half is zero is an id", full_id(7, 0, 5), full_id(7, 0, 5),
         file_sameness::same},
        {"the same file index where the full id is refused", file_index(7, 0x1234), file_index(7, 0x1234),
         file_sameness::same},
        {"another file index", file_index(7, 0x1234), file_index(7, 0x1235), file_sameness::different},
        {"file indexes all zero", file_index(7, 0), file_index(7, 0), file_sameness::unknown},
        {"a full id and a file index cannot be compared", full_id(7, 0x1234), file_index(7, 0x1234),
         file_sameness::unknown},
        {"one identity not told", full_id(7, 0x1234), {}, file_sameness::unknown},
        {"neither told", {}, {}, file_sameness::unknown},
        {"neither told, with the same numbers left in them", not_told(7, 0x1234), not_told(7, 0x1234),
         file_sameness::unknown},
        {"one told, one not told with the same numbers", full_id(7, 0x1234), not_told(7, 0x1234),
         file_sameness::unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(name_of(platform::compare(c.a, c.b)), name_of(c.expected));
        EXPECT_STREQ(name_of(platform::compare(c.b, c.a)), name_of(c.expected));
    }
}

// ---- What the system's answers tell.

platform::file_attributes told(std::uint32_t attributes, std::uint32_t tag = 0) {
    return {.attributes_known = true, .attributes = attributes, .tag_known = true, .reparse_tag = tag};
}

platform::file_attributes without_tag(std::uint32_t attributes) {
    return {.attributes_known = true, .attributes = attributes};
}

// What the system answers to each query about a handle; nullopt: it refuses the query.
struct system_answers {
    std::optional<platform::id_info_answer> id;
    std::optional<platform::handle_info_answer> info;
    std::optional<platform::attribute_tag_answer> tag;
};

// Answers each query as `answers` say, as a file system may.
class fake_queries final : public platform::file_queries {
   public:
    explicit fake_queries(const system_answers& answers) : answers_(answers) {}

    bool id_info(platform::file_handle, platform::id_info_answer& answer) override {
        return give(answers_.id, answer);
    }
    bool handle_info(platform::file_handle, platform::handle_info_answer& answer) override {
        return give(answers_.info, answer);
    }
    bool attribute_tag_info(platform::file_handle, platform::attribute_tag_answer& answer) override {
        return give(answers_.tag, answer);
    }

   private:
    template <typename Answer>
    static bool give(const std::optional<Answer>& held, Answer& answer) {
        if (held) answer = *held;
        return held.has_value();
    }

    system_answers answers_;
};

// A 128-bit id whose bytes all differ, so that every byte shows where it lands: 0x01 first.
platform::id_info_answer id_answer(std::uint64_t volume) {
    platform::id_info_answer answer{.volume_serial = volume};
    for (std::uint8_t i = 0; i < 16; ++i) answer.file_id[i] = static_cast<std::uint8_t>(i + 1);
    return answer;
}

std::string shown(const platform::file_identity& identity) {
    const char* from = identity.from == platform::file_identity::source::full_id      ? "full id"
                       : identity.from == platform::file_identity::source::file_index ? "file index"
                                                                                      : "none";
    return std::string(from) + " volume " + std::to_string(identity.volume) + " id " +
           std::to_string(identity.id_high) + ":" + std::to_string(identity.id_low);
}

TEST(file_identity, is_the_full_id_where_told_else_the_file_index_else_nothing) {
    struct answers_case {
        const char* name;
        system_answers answers;
        platform::file_identity expected;
    };
    const platform::handle_info_answer index{.attributes = archive,
                                             .volume_serial = 0x89ABCDEF,
                                             .index_high = 0x12345678,
                                             .index_low = 0x9ABCDEF0};
    const std::vector<answers_case> cases = {
        {"full id told, lowest byte first, over a 64-bit volume serial",
         {id_answer(0x1'2345'6789'ABCD), index, std::nullopt},
         full_id(0x1'2345'6789'ABCD, 0x0807060504030201, 0x100F0E0D0C0B0A09)},
        {"full id refused: the file index, its high half above its low half",
         {std::nullopt, index, std::nullopt},
         file_index(0x89ABCDEF, 0x123456789ABCDEF0)},
        {"both refused", {std::nullopt, std::nullopt, std::nullopt}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_queries queries(c.answers);
        EXPECT_EQ(shown(platform::identity_by_queries(queries, 3)), shown(c.expected));
    }
}

std::string shown(const platform::file_attributes& told) {
    return (told.attributes_known ? "attributes " + std::to_string(told.attributes)
                                  : std::string("no attributes")) +
           (told.tag_known ? ", tag " + std::to_string(told.reparse_tag) : std::string(", no tag"));
}

TEST(file_attributes, are_the_attributes_and_tag_where_told_else_the_attributes_alone_else_nothing) {
    struct answers_case {
        const char* name;
        system_answers answers;
        platform::file_attributes expected;
    };
    // The other query's attributes differ, so that it shows which one was taken.
    const platform::handle_info_answer index{
        .attributes = archive | offline, .volume_serial = 7, .index_high = 0, .index_low = 9};
    const std::vector<answers_case> cases = {
        {"tag told",
         {std::nullopt, index, platform::attribute_tag_answer{reparse_file, file::cloud_tag}},
         told(reparse_file, file::cloud_tag)},
        {"tag told, no reparse point",
         {std::nullopt, index, platform::attribute_tag_answer{archive, 0}},
         told(archive, 0)},
        {"tag refused: the attributes asked another way, without a tag",
         {std::nullopt, index, std::nullopt},
         without_tag(archive | offline)},
        {"both refused", {std::nullopt, std::nullopt, std::nullopt}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_queries queries(c.answers);
        EXPECT_EQ(shown(platform::attributes_by_queries(queries, 3)), shown(c.expected));
    }
}

// ---- The whole reading of a pack list, over a fake system.

using open_mode = platform::pack_list_files::open_mode;

// A file as a handle on it sees it.
struct fake_file {
    bool on_disk = true;
    platform::file_attributes attributes;
    platform::file_identity identity;
};

// What each open finds: the first one, of the name itself, and the second one, through the
// filter; an empty one fails. Every handle it gives is recorded until it is closed, and every
// question on a handle that is not open counts as a fault of the reading.
class fake_files final : public platform::pack_list_files {
   public:
    fake_files(std::optional<fake_file> name_itself, std::optional<fake_file> served)
        : name_itself_(name_itself), served_(served) {}

    platform::file_handle open(const char* path, open_mode mode) override {
        EXPECT_STREQ(path, "group21_figures.txt");
        opens += mode == open_mode::reparse_point_itself ? "name;" : "filter;";
        const auto& found = mode == open_mode::reparse_point_itself ? name_itself_ : served_;
        if (!found) return platform::no_file;
        const platform::file_handle file = next_++;
        files_[file] = *found;
        modes[file] = mode;
        open_files.insert(file);
        return file;
    }
    bool on_disk(platform::file_handle file) override { return asked(file).on_disk; }
    platform::file_attributes attributes_of(platform::file_handle file) override {
        return asked(file).attributes;
    }
    platform::file_identity identity_of(platform::file_handle file) override { return asked(file).identity; }
    void close(platform::file_handle file) override {
        if (open_files.erase(file) == 0) ++faults;
    }

    std::string opens;  // the opens, in order: "name;" or "filter;"
    std::set<platform::file_handle> open_files;
    std::map<platform::file_handle, open_mode> modes;
    int faults = 0;  // questions on, or closes of, a handle that is not open

   private:
    const fake_file& asked(platform::file_handle file) {
        if (open_files.count(file) == 0) ++faults;
        return files_[file];
    }

    std::optional<fake_file> name_itself_;
    std::optional<fake_file> served_;
    std::map<platform::file_handle, fake_file> files_;
    platform::file_handle next_ = 3;
};

// Which handle the reading gives back to be read: none, the one on the name itself, or the
// one the filter serves.
enum class kept { none, name_itself, served };

const char* name_of(kept handle) {
    switch (handle) {
        case kept::none:
            return "none (refused)";
        case kept::name_itself:
            return "the handle on the name itself";
        case kept::served:
            return "the handle the filter serves";
    }
    return "?";
}

struct reading_case {
    const char* name;
    std::optional<fake_file> name_itself;
    std::optional<fake_file> served;
    const char* opens;
    kept expected;
};

TEST(pack_list_reading, keeps_one_handle_to_read_or_none_and_closes_every_other) {
    const auto plain = told(archive);
    const auto cloud = told(reparse_file | offline, file::cloud_tag);
    const platform::file_identity list = full_id(7, 0x1234, 0x56);
    const platform::file_identity zero = full_id(7, 0);
    const fake_file pipe{.on_disk = false, .attributes = plain, .identity = list};
    const std::vector<reading_case> cases = {
        {"plain file", fake_file{true, plain, list}, {}, "name;", kept::name_itself},
        {"plain file on a volume whose ids are all zero",
         fake_file{true, plain, zero},
         {},
         "name;",
         kept::name_itself},
        {"symbolic link, by its tag",
         fake_file{true, told(reparse_file, file::symbolic_link_tag), list},
         {},
         "name;",
         kept::none},
        {"junction, by its tag",
         fake_file{true, told(file::directory | file::reparse_point, file::mount_point_tag), list},
         {},
         "name;",
         kept::none},
        {"cloud file, served as the same file", fake_file{true, cloud, list}, fake_file{true, plain, list},
         "name;filter;", kept::served},
        {"deduplicated file, served as the same file",
         fake_file{true, told(reparse_file, file::deduplicated_tag), list}, fake_file{true, plain, list},
         "name;filter;", kept::served},
        {"cloud file, the same file told by its file index on both handles",
         fake_file{true, cloud, file_index(7, 0x1234)}, fake_file{true, plain, file_index(7, 0x1234)},
         "name;filter;", kept::served},
        {"cloud file, another file swapped in between the opens", fake_file{true, cloud, list},
         fake_file{true, plain, full_id(7, 0x9999, 0x56)}, "name;filter;", kept::none},
        {"cloud file, served by a handle whose id is unknown", fake_file{true, cloud, list},
         fake_file{true, plain, {}}, "name;filter;", kept::none},
        {"cloud file on a volume whose ids are all zero", fake_file{true, cloud, zero},
         fake_file{true, plain, zero}, "name;filter;", kept::none},
        {"cloud file whose second open fails (no connection)",
         fake_file{true, cloud, list},
         {},
         "name;filter;",
         kept::none},
        {"cloud file, a pipe swapped in between the opens", fake_file{true, cloud, list}, pipe,
         "name;filter;", kept::none},
        {"tag query refused, no reparse attribute",
         fake_file{true, without_tag(archive), list},
         {},
         "name;",
         kept::name_itself},
        {"tag query refused, reparse attribute",
         fake_file{true, without_tag(reparse_file), list},
         {},
         "name;",
         kept::none},
        {"nothing told of the file", fake_file{true, {}, list}, {}, "name;", kept::none},
        {"directory", fake_file{true, told(file::directory), list}, {}, "name;", kept::none},
        {"pipe", pipe, {}, "name;", kept::none},
        {"no file of that name", {}, {}, "name;", kept::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_files files(c.name_itself, c.served);
        const platform::file_handle got = platform::open_pack_list(files, "group21_figures.txt");
        EXPECT_EQ(files.opens, c.opens);
        kept which = kept::none;
        if (got != platform::no_file) {
            which = files.modes.count(got) == 0                           ? kept::none
                    : files.modes[got] == open_mode::reparse_point_itself ? kept::name_itself
                                                                          : kept::served;
        }
        EXPECT_STREQ(name_of(which), name_of(c.expected));
        // Left open: the handle given back, and nothing else.
        std::set<platform::file_handle> expected_open;
        if (got != platform::no_file) expected_open.insert(got);
        EXPECT_EQ(files.open_files, expected_open);
        EXPECT_EQ(files.faults, 0);
    }
}

}  // namespace
