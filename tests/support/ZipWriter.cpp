#include "ZipWriter.h"

#include <zlib.h>

#include <stdexcept>

namespace quorvel::test {
namespace {

constexpr std::uint32_t kMask32 = 0xFFFFFFFF;
constexpr std::uint16_t kMask16 = 0xFFFF;
constexpr std::uint16_t kDosTime = 0;                                    // 00:00:00
constexpr std::uint16_t kDosDate = ((2024 - 1980) << 9) | (1 << 5) | 1;  // 2024-01-01
constexpr std::uint16_t kMadeByUnix = (3 << 8) | 30;

void Put16(std::string& out, std::uint64_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void Put32(std::string& out, std::uint64_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, (v >> 16) & 0xFFFF);
}
void Put64(std::string& out, std::uint64_t v) {
  Put32(out, v & kMask32);
  Put32(out, v >> 32);
}

// The fields that the local header and the central-directory record share, from the version needed.
void PutSharedFields(std::string& out, const ZipWriter::Entry& e, std::uint64_t compressed,
                     std::uint64_t uncompressed) {
  Put16(out, e.zip64 ? 45 : 20);
  Put16(out, 0);
  Put16(out, e.method);
  Put16(out, kDosTime);
  Put16(out, kDosDate);
  Put32(out, e.crc32.value_or(Crc32(e.content)));
  Put32(out, e.zip64 ? kMask32 : compressed);
  Put32(out, e.zip64 ? kMask32 : uncompressed);
}

std::string DataOf(const ZipWriter::Entry& e) {
  if (e.data) return *e.data;
  return e.method == 8 ? RawDeflate(e.content) : e.content;
}

}  // namespace

std::string RawDeflate(std::string_view bytes) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int code = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (code != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

std::uint32_t Crc32(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

ZipWriter::Entry& ZipWriter::File(std::string name, std::string content, std::uint16_t method) {
  Entry& e = entries.emplace_back();
  e.name = std::move(name);
  e.content = std::move(content);
  e.method = method;
  return e;
}

ZipWriter::Entry& ZipWriter::Folder(std::string name) {
  return File(std::move(name), {}, 0);
}

std::string ZipWriter::Bytes() const {
  std::string out;
  std::vector<std::uint64_t> offsets(entries.size());
  std::vector<std::uint64_t> data_sizes(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (e.shares_data_of) {
      offsets[i] = offsets[*e.shares_data_of];
      data_sizes[i] = data_sizes[*e.shares_data_of];
      continue;
    }
    const std::string data = DataOf(e);
    const std::uint64_t uncompressed = e.uncompressed_size.value_or(e.content.size());
    const std::uint64_t compressed = e.compressed_size.value_or(data.size());
    offsets[i] = out.size();
    data_sizes[i] = data.size();
    Put32(out, 0x04034b50);
    PutSharedFields(out, e, compressed, uncompressed);
    Put16(out, e.name.size());
    Put16(out, e.zip64 ? 20 : 0);
    out += e.name;
    if (e.zip64) {
      Put16(out, 0x0001);
      Put16(out, 16);
      Put64(out, uncompressed);
      Put64(out, compressed);
    }
    out += data;
  }

  const std::uint64_t directory = out.size();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    const std::uint64_t uncompressed = e.uncompressed_size.value_or(e.content.size());
    const std::uint64_t compressed = e.compressed_size.value_or(data_sizes[i]);
    const std::uint64_t offset = e.local_header_offset.value_or(offsets[i]);
    Put32(out, 0x02014b50);
    Put16(out, kMadeByUnix);
    PutSharedFields(out, e, compressed, uncompressed);
    Put16(out, e.name_length.value_or(static_cast<std::uint16_t>(e.name.size())));
    Put16(out, e.zip64 ? 28 : 0);
    Put16(out, 0);
    Put16(out, e.disk);
    Put16(out, 0);
    Put32(out, e.external_attributes);
    Put32(out, e.zip64 ? kMask32 : offset);
    out += e.name;
    if (e.zip64) {
      Put16(out, 0x0001);
      Put16(out, 24);
      Put64(out, uncompressed);
      Put64(out, compressed);
      Put64(out, offset);
    }
  }
  const std::uint64_t directory_size = out.size() - directory;

  const std::uint64_t count = end.entries.value_or(entries.size());
  const std::uint64_t count_here = end.entries_here.value_or(count);
  const std::uint64_t directory_offset = end.directory_offset.value_or(directory);
  if (end.zip64) {
    const std::uint64_t record = out.size();
    Put32(out, 0x06064b50);
    Put64(out, 44);
    Put16(out, kMadeByUnix);
    Put16(out, 45);
    Put32(out, end.disk);
    Put32(out, end.directory_disk);
    Put64(out, count_here);
    Put64(out, count);
    Put64(out, directory_size);
    Put64(out, directory_offset);
    Put32(out, 0x07064b50);
    Put32(out, end.directory_disk);
    Put64(out, end.zip64_record_offset.value_or(record));
    Put32(out, 1);
  }
  Put32(out, 0x06054b50);
  Put16(out, end.zip64 ? kMask16 : end.disk);
  Put16(out, end.zip64 ? kMask16 : end.directory_disk);
  Put16(out, end.zip64 ? kMask16 : count_here);
  Put16(out, end.zip64 ? kMask16 : count);
  Put32(out, end.zip64 ? kMask32 : directory_size);
  Put32(out, end.zip64 ? kMask32 : directory_offset);
  Put16(out, end.comment.size());
  out += end.comment;
  return out;
}

}  // namespace quorvel::test
