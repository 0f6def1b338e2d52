#include "pack_list_access.h"

namespace support_pack::platform {

pack_list_access pack_list_access_for(std::uint32_t attributes, std::uint32_t reparse_tag) {
    if ((attributes & windows_file::directory) != 0) return pack_list_access::refuse;
    if ((attributes & windows_file::reparse_point) == 0) return pack_list_access::read_here;
    // A link or a junction, whatever it points to, and any tag that says it leads elsewhere:
    // the path could take the read out of the pack.
    if ((reparse_tag & windows_file::name_surrogate_bit) != 0) return pack_list_access::refuse;
    // Any other tag marks a file that is the pack list itself, its data kept elsewhere or in
    // another form (in the cloud, deduplicated, compressed, on slower storage): only its
    // filter can give the bytes, and an unknown tag is treated the same way. Where no filter
    // handles the tag, the second open fails and the pack list is refused after all.
    return pack_list_access::read_through_filter;
}

file_sameness compare(const file_identity& a, const file_identity& b) {
    using source = file_identity::source;
    if (a.from == source::none || a.from != b.from) return file_sameness::unknown;
    if ((a.id_low == 0 && a.id_high == 0) || (b.id_low == 0 && b.id_high == 0)) return file_sameness::unknown;
    return a.volume == b.volume && a.id_low == b.id_low && a.id_high == b.id_high ? file_sameness::same
                                                                                  : file_sameness::different;
}

}  // namespace support_pack::platform
