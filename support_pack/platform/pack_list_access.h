// How the Windows layer reads a pack list, decided from what the file itself says of its kind:
// its attributes and its reparse tag, as the system gives them for a handle opened on the name
// itself (with FILE_FLAG_OPEN_REPARSE_POINT), and from which file each handle is open on.
// The whole reading runs over a small seam, the few questions it asks of the system, with
// plain numbers only: it builds and is tested on every target, with no Windows header
// anywhere near it, and the Windows layer answers the questions with the system's calls.
#pragma once

#include <cstdint>

#include "platform.h"

namespace support_pack::platform {

// Attribute bits and reparse tags with the values that Windows gives them (winnt.h names each
// in the comment beside it).
namespace windows_file {

inline constexpr std::uint32_t directory = 0x00000010;      // FILE_ATTRIBUTE_DIRECTORY
inline constexpr std::uint32_t reparse_point = 0x00000400;  // FILE_ATTRIBUTE_REPARSE_POINT

// The tag bit that marks a name surrogate (IsReparseTagNameSurrogate): a file or folder that
// "represents another named entity in the system", as symbolic links, junctions and mount
// points do.
inline constexpr std::uint32_t name_surrogate_bit = 0x20000000;

// Tags that lead elsewhere: each has the name-surrogate bit.
inline constexpr std::uint32_t symbolic_link_tag = 0xA000000C;  // IO_REPARSE_TAG_SYMLINK
inline constexpr std::uint32_t mount_point_tag = 0xA0000003;    // IO_REPARSE_TAG_MOUNT_POINT: junctions too
inline constexpr std::uint32_t wsl_link_tag = 0xA000001D;       // IO_REPARSE_TAG_LX_SYMLINK

// Tags of files whose data a filter of the file system serves in place: none has the bit.
// A cloud-files placeholder (OneDrive and other sync clients) carries the plain tag or one
// of its variants, 0x9000101A to 0x9000F01A (IO_REPARSE_TAG_CLOUD_1 to _F).
inline constexpr std::uint32_t cloud_tag = 0x9000001A;              // IO_REPARSE_TAG_CLOUD
inline constexpr std::uint32_t deduplicated_tag = 0x80000013;       // IO_REPARSE_TAG_DEDUP
inline constexpr std::uint32_t compressed_tag = 0x80000017;         // IO_REPARSE_TAG_WOF (compact /EXE)
inline constexpr std::uint32_t storage_manager_tag = 0xC0000004;    // IO_REPARSE_TAG_HSM
inline constexpr std::uint32_t storage_manager_2_tag = 0x80000006;  // IO_REPARSE_TAG_HSM2

}  // namespace windows_file

enum class pack_list_access {
    read_here,            // no reparse point: read through the handle that asked
    read_through_filter,  // a reparse point that is the file itself: open the name again, so
                          // that the file system and its filter serve the data
    refuse,               // a directory, or a reparse point that leads elsewhere
};

// The decision for a file with these attributes and, when they include `reparse_point`, this
// reparse tag (ignored otherwise, as the system leaves it undefined then).
pack_list_access pack_list_access_for(std::uint32_t attributes, std::uint32_t reparse_tag);

// What the system told of a file's kind, asked by a handle. Some file systems give no reparse
// tag (FileAttributeTagInfo is refused); their attributes, asked another way, may still be
// known.
struct file_attributes {
    bool attributes_known = false;
    std::uint32_t attributes = 0;
    bool tag_known = false;
    std::uint32_t reparse_tag = 0;
};

// The decision for what the system told. Where the attributes are unknown, or they say
// reparse point and the tag is unknown, the file is refused: it could be a link.
pack_list_access pack_list_access_for(const file_attributes& told);

// Which file of the file system a handle is open on, as the file system tells it: the full
// identity (a 64-bit volume serial and a 128-bit file id, FileIdInfo), or where that is
// refused the older one (a 32-bit volume serial and a 64-bit file index), or nothing.
struct file_identity {
    enum class source : std::uint8_t { none, full_id, file_index };
    source from = source::none;
    std::uint64_t volume = 0;
    std::uint64_t id_low = 0;   // the whole file index, or the low half of the full id
    std::uint64_t id_high = 0;  // the high half of the full id; 0 for a file index
};

// Whether two identities are of the same file. Unknown when either was not told, when they
// were told in different ways (a full id and a file index cannot be compared), or when either
// id is all zero: a file system that keeps no such ids reports 0 for every file, and two
// files would look the same.
file_sameness compare(const file_identity& a, const file_identity& b);

// The answers of the system's queries about a handle, field for field as the system gives
// them, and what they tell as our values: the Windows layer only copies the fields, so that
// every choice made on them is made here, tested on every target.
struct id_info_answer {  // FILE_ID_INFO, asked with FileIdInfo
    std::uint64_t volume_serial = 0;
    std::uint8_t file_id[16] = {};  // FILE_ID_128: the 128-bit id, its lowest byte first
};
struct handle_info_answer {  // BY_HANDLE_FILE_INFORMATION, from GetFileInformationByHandle
    std::uint32_t attributes = 0;
    std::uint32_t volume_serial = 0;
    std::uint32_t index_high = 0;
    std::uint32_t index_low = 0;
};
struct attribute_tag_answer {  // FILE_ATTRIBUTE_TAG_INFO, asked with FileAttributeTagInfo
    std::uint32_t attributes = 0;
    std::uint32_t reparse_tag = 0;
};

// The system's queries about one handle; each fills in its answer, or is refused (false).
class file_queries {
   public:
    virtual bool id_info(file_handle file, id_info_answer& answer) = 0;
    virtual bool handle_info(file_handle file, handle_info_answer& answer) = 0;
    virtual bool attribute_tag_info(file_handle file, attribute_tag_answer& answer) = 0;

   protected:
    ~file_queries() = default;
};

// Which file `file` is open on: the full identity where the file system gives it, the volume
// serial and file index only where it refuses FileIdInfo (older systems, some file systems),
// nothing where it gives neither. Whether an id that is all zero means anything is for
// compare() to say.
file_identity identity_by_queries(file_queries& queries, file_handle file);

// What the system tells of `file`'s kind: its attributes and reparse tag; where the file system
// cannot give the tag, its attributes asked another way, with the tag unknown; or nothing.
file_attributes attributes_by_queries(file_queries& queries, file_handle file);

// The questions the reading of a pack list asks of the system, each about one handle. The
// Windows layer answers them with the system's calls; the tests, with a fake.
class pack_list_files {
   public:
    enum class open_mode {
        reparse_point_itself,  // the name itself, a link or a placeholder included
        served_by_filter,      // what the name stands for, as its filter serves it
    };
    // Opens the existing file for reading only, never locking it. `no_file` when refused.
    virtual file_handle open(const char* path, open_mode mode) = 0;
    // Whether the handle is open on a file on a disk, not a pipe, a console or a device.
    virtual bool on_disk(file_handle file) = 0;
    virtual file_attributes attributes_of(file_handle file) = 0;
    virtual file_identity identity_of(file_handle file) = 0;
    virtual void close(file_handle file) = 0;

   protected:
    ~pack_list_files() = default;
};

// Opens the pack list at `path` for reading and gives the one handle to read it by, or
// `no_file` when it is refused; no other handle is left open. The name itself is opened
// first and judged by its handle, never by the name, which could change in between: read
// there when it is no reparse point; refused when it leads elsewhere, is not a file on a disk
// or cannot be told; and when its data is served by a filter, the name is opened again
// through the filter and that handle is read, but only when it is known to be open on the
// same file: the name may have been replaced in between, by a link among others.
file_handle open_pack_list(pack_list_files& files, const char* path);

}  // namespace support_pack::platform
