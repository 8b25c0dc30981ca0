#pragma once
// A ZIP archive writer for tests: honest archives by default, and every hostile archive through
// fields that override what the writer would put there (names as raw bytes, attributes, declared
// sizes and counts, methods, data shared between entries, Zip64 records, disk numbers, comments).
// Pure C++ over zlib, so the native core tests use it too. Throws nothing but std::bad_alloc.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::test {

inline constexpr std::uint32_t kUnixFile = 0x81A4u << 16;    // -rw-r--r--
inline constexpr std::uint32_t kUnixFolder = 0x41EDu << 16;  // drwxr-xr-x
inline constexpr std::uint32_t kUnixLink = 0xA1FFu << 16;    // lrwxrwxrwx
inline constexpr std::uint32_t kWindowsReparsePoint = 0x400;

class ZipWriter {
 public:
  struct Entry {
    std::string name;                 // name bytes exactly as stored
    std::string content;              // what the entry holds
    std::uint16_t method = 8;         // 8: `content` is deflated here; any other method stores `content` as it is
    std::optional<std::string> data;  // the data bytes as written, in place of those made from `content`
    std::uint32_t external_attributes = 0;
    std::optional<std::uint64_t> uncompressed_size;  // declared; defaults to content.size()
    std::optional<std::uint64_t> compressed_size;    // declared; defaults to the size of the data written
    std::optional<std::uint32_t> crc32;              // defaults to the CRC-32 of `content`
    bool zip64 = false;  // sizes and offset only in Zip64 extra fields, 0xFFFFFFFF in the fixed fields
    std::uint16_t disk = 0;
    std::optional<std::size_t> shares_data_of;         // points at an earlier entry's local header, has none itself
    std::optional<std::uint64_t> local_header_offset;  // the record points here; its own header is still written
    std::optional<std::uint16_t> name_length;          // the record's name length field, in place of the truth
  };

  struct End {
    std::string comment;
    bool zip64 = false;                         // a Zip64 end record and locator, the classic record's values masked
    std::optional<std::uint64_t> entries;       // declared total; defaults to the number of records
    std::optional<std::uint64_t> entries_here;  // declared count on this disk; defaults to `entries`
    std::uint32_t disk = 0;
    std::uint32_t directory_disk = 0;
    std::optional<std::uint64_t> directory_offset;
    std::optional<std::uint64_t> zip64_record_offset;  // what the locator says; defaults to the truth
  };

  // A file entry (deflated unless another method is given); the reference lasts until the next Add.
  Entry& File(std::string name, std::string content, std::uint16_t method = 8);
  Entry& Folder(std::string name);

  std::string Bytes() const;

  std::vector<Entry> entries;
  End end;
};

std::string RawDeflate(std::string_view bytes);
std::uint32_t Crc32(std::string_view bytes);

}  // namespace quorvel::test
