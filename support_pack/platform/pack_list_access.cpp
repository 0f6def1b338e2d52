#include "pack_list_access.h"

#include <cstddef>
#include <cstdint>

namespace support_pack::platform {

pack_list_access pack_list_access_for(std::uint32_t attributes, std::uint32_t reparse_tag) {
    if ((attributes & windows_file::directory) != 0) return pack_list_access::refuse;
    if ((attributes & windows_file::reparse_point) == 0) return pack_list_access::read_here;
    if ((reparse_tag & windows_file::name_surrogate_bit) != 0) return pack_list_access::refuse;
    // A tag without the bit that this file does not know is taken as the file itself too:
    // where no filter handles it, the second open fails and the pack list is refused after all.
    return pack_list_access::read_through_filter;
}

pack_list_access pack_list_access_for(const file_attributes& told) {
    if (!told.attributes_known) return pack_list_access::refuse;
    // Without its tag, a reparse point could be a link: nothing tells it apart.
    if ((told.attributes & windows_file::reparse_point) != 0 && !told.tag_known) {
        return pack_list_access::refuse;
    }
    return pack_list_access_for(told.attributes, told.reparse_tag);
}

file_sameness compare(const file_identity& a, const file_identity& b) {
    using source = file_identity::source;
    if (a.from == source::none || a.from != b.from) return file_sameness::unknown;
    if ((a.id_low == 0 && a.id_high == 0) || (b.id_low == 0 && b.id_high == 0)) return file_sameness::unknown;
    return a.volume == b.volume && a.id_low == b.id_low && a.id_high == b.id_high ? file_sameness::same
                                                                                  : file_sameness::different;
}

file_identity identity_by_queries(file_queries& queries, file_handle file) {
    id_info_answer full{};
    if (queries.id_info(file, full)) {
        file_identity identity{.from = file_identity::source::full_id, .volume = full.volume_serial};
        constexpr std::size_t half = sizeof full.file_id / 2;
        for (std::size_t i = half; i-- > 0;) {
            identity.id_low = (identity.id_low << 8) | full.file_id[i];
            identity.id_high = (identity.id_high << 8) | full.file_id[half + i];
        }
        return identity;
    }
    handle_info_answer info{};
    if (!queries.handle_info(file, info)) return {};
    return {.from = file_identity::source::file_index,
            .volume = info.volume_serial,
            .id_low = (std::uint64_t{info.index_high} << 32) | info.index_low};
}

file_attributes attributes_by_queries(file_queries& queries, file_handle file) {
    attribute_tag_answer kind{};
    if (queries.attribute_tag_info(file, kind)) {
        return {.attributes_known = true,
                .attributes = kind.attributes,
                .tag_known = true,
                .reparse_tag = kind.reparse_tag};
    }
    handle_info_answer info{};
    if (!queries.handle_info(file, info)) return {};
    return {.attributes_known = true, .attributes = info.attributes};
}

namespace {

// Opens the name again through its filter and gives that handle when it is known to be open
// on the same file on a disk as `named`; `no_file` otherwise, with nothing of it left open.
// An online-only cloud file may be fetched on this open or on the first read.
file_handle open_through_filter(pack_list_files& files, const char* path, file_handle named) {
    const file_handle served = files.open(path, pack_list_files::open_mode::served_by_filter);
    if (served == no_file) return no_file;
    // Here unknown means refuse: a name swapped for a link in between must not be read.
    if (!files.on_disk(served) ||
        compare(files.identity_of(named), files.identity_of(served)) != file_sameness::same) {
        files.close(served);
        return no_file;
    }
    return served;
}

}  // namespace

file_handle open_pack_list(pack_list_files& files, const char* path) {
    const file_handle named = files.open(path, pack_list_files::open_mode::reparse_point_itself);
    if (named == no_file) return no_file;
    const pack_list_access access =
        files.on_disk(named) ? pack_list_access_for(files.attributes_of(named)) : pack_list_access::refuse;
    switch (access) {
        case pack_list_access::read_here:
            return named;
        case pack_list_access::read_through_filter: {
            const file_handle served = open_through_filter(files, path, named);
            files.close(named);
            return served;
        }
        case pack_list_access::refuse:
            break;
    }
    files.close(named);
    return no_file;
}

}  // namespace support_pack::platform
