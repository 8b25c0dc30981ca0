#include "core/ZipArchive.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <optional>

#include "core/Failure.h"
#include "core/Text.h"

namespace quorvel {
namespace {

constexpr wchar_t kEndNotFound[] = L"End of Central Directory record could not be found.";
constexpr wchar_t kSplit[] = L"Split or spanned archives are not supported.";
constexpr wchar_t kDirectoryOffsetTooBig[] = L"Offset to Central Directory cannot be held in an Int64.";
constexpr wchar_t kDirectoryInvalid[] = L"Central Directory is invalid.";
constexpr wchar_t kCountWrong[] =
    L"Number of entries expected in End Of Central Directory does not correspond to number of entries in Central "
    L"Directory.";
constexpr wchar_t kZip64EndMisplaced[] = L"Zip 64 End of Central Directory Record not where indicated.";
constexpr wchar_t kZip64EndOffsetTooBig[] =
    L"Offset to Zip64 End Of Central Directory record cannot be held in an Int64.";
constexpr wchar_t kCountTooBig[] = L"Number of Entries cannot be held in an Int64.";
constexpr wchar_t kUncompressedTooBig[] = L"Uncompressed Size cannot be held in an Int64.";
constexpr wchar_t kCompressedTooBig[] = L"Compressed Size cannot be held in an Int64.";
constexpr wchar_t kOffsetTooBig[] = L"Local Header Offset cannot be held in an Int64.";
constexpr wchar_t kUnsupportedMethod[] = L"The archive entry was compressed using an unsupported compression method.";
constexpr wchar_t kLocalHeaderCorrupt[] = L"A local file header is corrupt.";

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kDirectorySignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint16_t kZip64ExtraId = 0x0001;

constexpr std::size_t kEndBytes = 22;
constexpr std::size_t kMaxCommentBytes = 65535;
constexpr std::size_t kZip64LocatorBytes = 20;
constexpr std::size_t kZip64EndBytes = 56;
constexpr std::size_t kDirectoryRecordBytes = 46;
constexpr std::size_t kLocalHeaderBytes = 30;
constexpr std::size_t kReadChunkBytes = 65536;

constexpr std::uint16_t kMask16 = 0xFFFF;
constexpr std::uint32_t kMask32 = 0xFFFFFFFF;
constexpr std::uint64_t kInt64Max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

std::uint16_t U16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t U32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t U64(const std::uint8_t* p) {
  return U32(p) | (static_cast<std::uint64_t>(U32(p + 4)) << 32);
}

// Reads exactly buffer.size() bytes at `offset`; false when the source ends first.
bool ReadExactly(ByteSource& source, std::int64_t offset, std::span<std::uint8_t> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const std::size_t got = source.ReadAt(offset + static_cast<std::int64_t>(done), buffer.subspan(done));
    if (got == 0) return false;
    done += got;
  }
  return true;
}

// Sequential reading of the central directory through one chunk buffer.
class Cursor {
 public:
  Cursor(ByteSource& source, std::int64_t position) : source_(source), position_(position), buffer_(kReadChunkBytes) {}

  // Copies the next out.size() bytes; false when the source ends first.
  bool Take(std::span<std::uint8_t> out) {
    while (!out.empty()) {
      if (begin_ == end_) {
        end_ = source_.ReadAt(position_, buffer_);
        begin_ = 0;
        position_ += static_cast<std::int64_t>(end_);
        if (end_ == 0) return false;
      }
      const std::size_t n = std::min(out.size(), end_ - begin_);
      std::copy_n(buffer_.begin() + static_cast<std::ptrdiff_t>(begin_), n, out.begin());
      begin_ += n;
      out = out.subspan(n);
    }
    return true;
  }

 private:
  ByteSource& source_;
  std::int64_t position_;
  std::vector<std::uint8_t> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

struct EndRecord {
  std::uint32_t disk = 0;
  std::uint32_t directory_disk = 0;
  std::uint64_t entries_here = 0;
  std::uint64_t entries = 0;
  std::uint64_t directory_offset = 0;
};

// The position of the end record, searched for over the last place where a record without comment
// fits and at most the longest comment before it. A comment may itself hold the signature, even a
// whole record, so the record is the first one whose comment reaches exactly to the end of the file;
// when none does (bytes that no comment declares follow), it is the last signature.
std::int64_t FindEnd(ByteSource& source) {
  const std::int64_t size = source.Size();
  if (size < static_cast<std::int64_t>(kEndBytes)) Fail(Kind::InvalidData, kEndNotFound);
  const std::int64_t tail = std::min<std::int64_t>(size, kEndBytes + kMaxCommentBytes);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(tail));
  if (!ReadExactly(source, size - tail, bytes)) Fail(Kind::InvalidData, kDirectoryInvalid);
  std::optional<std::size_t> last;
  for (std::size_t at = 0; at + kEndBytes <= bytes.size(); ++at) {
    if (U32(&bytes[at]) != kEndSignature) continue;
    if (at + kEndBytes + U16(&bytes[at + kEndBytes - 2]) == bytes.size())
      return size - tail + static_cast<std::int64_t>(at);
    last = at;
  }
  if (!last) Fail(Kind::InvalidData, kEndNotFound);
  return size - tail + static_cast<std::int64_t>(*last);
}

// Replaces the masked values of the end record with those of the Zip64 end record, when a locator
// stands right before the end record.
void ReadZip64End(ByteSource& source, std::int64_t end_offset, EndRecord& end) {
  if (end_offset < static_cast<std::int64_t>(kZip64LocatorBytes)) return;
  std::uint8_t locator[kZip64LocatorBytes];
  if (!ReadExactly(source, end_offset - static_cast<std::int64_t>(kZip64LocatorBytes), locator)) return;
  if (U32(locator) != kZip64LocatorSignature) return;
  const std::uint64_t record_offset = U64(locator + 8);
  if (record_offset > kInt64Max) Fail(Kind::InvalidData, kZip64EndOffsetTooBig);
  std::uint8_t record[kZip64EndBytes];
  if (static_cast<std::int64_t>(record_offset) > source.Size() - static_cast<std::int64_t>(kZip64EndBytes) ||
      !ReadExactly(source, static_cast<std::int64_t>(record_offset), record) || U32(record) != kZip64EndSignature)
    Fail(Kind::InvalidData, kZip64EndMisplaced);
  end.disk = U32(record + 16);
  end.directory_disk = U32(record + 20);
  end.entries_here = U64(record + 24);
  end.entries = U64(record + 32);
  end.directory_offset = U64(record + 48);
  if (end.entries > kInt64Max) Fail(Kind::InvalidData, kCountTooBig);
  if (end.directory_offset > kInt64Max) Fail(Kind::InvalidData, kDirectoryOffsetTooBig);
  if (end.entries != end.entries_here || end.disk != end.directory_disk) Fail(Kind::InvalidData, kSplit);
}

EndRecord ReadEnd(ByteSource& source) {
  const std::int64_t end_offset = FindEnd(source);
  std::uint8_t bytes[kEndBytes];
  if (!ReadExactly(source, end_offset, bytes)) Fail(Kind::InvalidData, kDirectoryInvalid);
  EndRecord end;
  end.disk = U16(bytes + 4);
  end.directory_disk = U16(bytes + 6);
  end.entries_here = U16(bytes + 8);
  end.entries = U16(bytes + 10);
  end.directory_offset = U32(bytes + 16);
  if (end.disk != end.directory_disk || end.entries != end.entries_here) Fail(Kind::InvalidData, kSplit);
  if (end.disk == kMask16 || end.entries == kMask16 || end.directory_offset == kMask32)
    ReadZip64End(source, end_offset, end);
  if (end.directory_offset > static_cast<std::uint64_t>(source.Size())) Fail(Kind::InvalidData, kDirectoryOffsetTooBig);
  return end;
}

// The Zip64 values of a record's extra field: present, in this order, for each field whose
// 32-bit (or 16-bit) value is masked, as far as the block holds them.
void ApplyZip64Extra(std::span<const std::uint8_t> extra, std::uint32_t compressed32, std::uint32_t uncompressed32,
                     std::uint32_t offset32, std::uint16_t disk16, ZipEntry& entry) {
  while (extra.size() >= 4) {
    const std::uint16_t id = U16(extra.data());
    const std::size_t length = U16(extra.data() + 2);
    if (length > extra.size() - 4) return;
    std::span<const std::uint8_t> block = extra.subspan(4, length);
    if (id == kZip64ExtraId) {
      auto take64 = [&block](std::uint64_t& value) {
        if (block.size() < 8) return false;
        value = U64(block.data());
        block = block.subspan(8);
        return true;
      };
      std::uint64_t value = 0;
      if (uncompressed32 == kMask32 && take64(value)) {
        if (value > kInt64Max) Fail(Kind::InvalidData, kUncompressedTooBig);
        entry.uncompressed_size = static_cast<std::int64_t>(value);
      }
      if (compressed32 == kMask32 && take64(value)) {
        if (value > kInt64Max) Fail(Kind::InvalidData, kCompressedTooBig);
        entry.compressed_size = static_cast<std::int64_t>(value);
      }
      if (offset32 == kMask32 && take64(value)) {
        if (value > kInt64Max) Fail(Kind::InvalidData, kOffsetTooBig);
        entry.local_header_offset = static_cast<std::int64_t>(value);
      }
      if (disk16 == kMask16 && block.size() >= 4) entry.disk = U32(block.data());
      return;
    }
    extra = extra.subspan(4 + length);
  }
}

std::vector<ZipEntry> ReadDirectory(ByteSource& source, const EndRecord& end) {
  std::vector<ZipEntry> entries;
  Cursor cursor(source, static_cast<std::int64_t>(end.directory_offset));
  std::uint8_t record[kDirectoryRecordBytes];
  std::vector<std::uint8_t> name, extra, comment;
  for (;;) {
    if (!cursor.Take(std::span(record, 4))) Fail(Kind::InvalidData, kDirectoryInvalid);
    if (U32(record) != kDirectorySignature) break;
    if (!cursor.Take(std::span(record + 4, kDirectoryRecordBytes - 4))) Fail(Kind::InvalidData, kDirectoryInvalid);
    name.resize(U16(record + 28));
    extra.resize(U16(record + 30));
    comment.resize(U16(record + 32));
    if (!cursor.Take(name) || !cursor.Take(extra) || !cursor.Take(comment)) Fail(Kind::InvalidData, kDirectoryInvalid);
    ZipEntry entry;
    entry.name = Utf8ToWide(std::string_view(reinterpret_cast<const char*>(name.data()), name.size()));
    entry.method = U16(record + 10);
    const std::uint32_t compressed32 = U32(record + 20);
    const std::uint32_t uncompressed32 = U32(record + 24);
    const std::uint16_t disk16 = U16(record + 34);
    const std::uint32_t offset32 = U32(record + 42);
    entry.compressed_size = compressed32;
    entry.uncompressed_size = uncompressed32;
    entry.disk = disk16;
    entry.external_attributes = U32(record + 38);
    entry.local_header_offset = offset32;
    ApplyZip64Extra(extra, compressed32, uncompressed32, offset32, disk16, entry);
    entries.push_back(std::move(entry));
  }
  if (entries.size() != end.entries) Fail(Kind::InvalidData, kCountWrong);
  return entries;
}

[[noreturn]] void FailInflate(const z_stream& z, int code) {
  if (code == Z_DATA_ERROR) Fail(Kind::InvalidData, kUnsupportedMethod);
  Fail(Kind::IoError, Widen(z.msg ? z.msg : zError(code)));
}

}  // namespace

struct ZipEntryStream::State {
  explicit State(ByteSource& from) : source(from) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (inflating) inflateEnd(&z);
  }

  ByteSource& source;
  std::int64_t position = 0;         // next data byte to read
  std::int64_t compressed_left = 0;  // data bytes not yet read
  std::int64_t output_left = 0;      // inflated bytes still allowed
  bool inflating = false;
  bool ended = false;
  bool input_ended = false;
  std::vector<std::uint8_t> input;
  z_stream z{};  // never moves: zlib keeps a pointer back to it
};

ZipEntryStream::ZipEntryStream(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
ZipEntryStream::ZipEntryStream(ZipEntryStream&&) noexcept = default;
ZipEntryStream& ZipEntryStream::operator=(ZipEntryStream&&) noexcept = default;
ZipEntryStream::~ZipEntryStream() = default;

std::size_t ZipEntryStream::Read(std::span<std::uint8_t> buffer) {
  State& s = *state_;
  if (s.ended || buffer.empty()) return 0;
  if (!s.inflating) {
    if (s.compressed_left == 0) return 0;
    const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(
        s.compressed_left, static_cast<std::int64_t>(std::min<std::size_t>(buffer.size(), 1u << 30))));
    const std::size_t got = s.source.ReadAt(s.position, buffer.first(want));
    s.position += static_cast<std::int64_t>(got);
    s.compressed_left = got == 0 ? 0 : s.compressed_left - static_cast<std::int64_t>(got);
    return got;
  }
  const std::size_t want = static_cast<std::size_t>(
      std::min<std::int64_t>(s.output_left, static_cast<std::int64_t>(std::min<std::size_t>(buffer.size(), 1u << 30))));
  if (want == 0) {
    s.ended = true;
    return 0;
  }
  s.z.next_out = buffer.data();
  s.z.avail_out = static_cast<uInt>(want);
  while (s.z.avail_out > 0) {
    if (s.z.avail_in == 0 && !s.input_ended) {
      const std::size_t chunk = static_cast<std::size_t>(
          std::min<std::int64_t>(s.compressed_left, static_cast<std::int64_t>(s.input.size())));
      const std::size_t got = chunk == 0 ? 0 : s.source.ReadAt(s.position, std::span(s.input).first(chunk));
      s.position += static_cast<std::int64_t>(got);
      s.compressed_left -= static_cast<std::int64_t>(got);
      s.input_ended = got == 0;
      s.z.next_in = s.input.data();
      s.z.avail_in = static_cast<uInt>(got);
    }
    const int code = inflate(&s.z, Z_NO_FLUSH);
    if (code == Z_STREAM_END) {
      s.ended = true;
      break;
    }
    if (code == Z_BUF_ERROR && s.input_ended) {  // the data stopped before the deflate stream did
      s.ended = true;
      break;
    }
    if (code != Z_OK && !(code == Z_BUF_ERROR && s.z.avail_in == 0)) FailInflate(s.z, code);
  }
  const std::size_t produced = want - s.z.avail_out;
  s.output_left -= static_cast<std::int64_t>(produced);
  return produced;
}

ZipArchive::ZipArchive(ByteSource& source) : source_(source) {
  const EndRecord end = ReadEnd(source);
  disk_ = end.disk;
  entries_ = ReadDirectory(source, end);
}

ZipEntryStream ZipArchive::Open(const ZipEntry& entry) const {
  if (entry.disk != disk_) Fail(Kind::InvalidData, kSplit);
  switch (entry.method) {
    case 0:
    case 8: break;
    case 12: Fail(Kind::InvalidData, L"The archive entry was compressed using BZip2 and is not supported.");
    case 14: Fail(Kind::InvalidData, L"The archive entry was compressed using LZMA and is not supported.");
    default: Fail(Kind::InvalidData, kUnsupportedMethod);  // Deflate64 (9) among them: zlib cannot inflate it
  }
  const std::int64_t size = source_.Size();
  std::uint8_t header[kLocalHeaderBytes];
  if (entry.local_header_offset > size - static_cast<std::int64_t>(kLocalHeaderBytes) ||
      !ReadExactly(source_, entry.local_header_offset, header) || U32(header) != kLocalSignature)
    Fail(Kind::InvalidData, kLocalHeaderCorrupt);
  const std::int64_t data =
      entry.local_header_offset + static_cast<std::int64_t>(kLocalHeaderBytes) + U16(header + 26) + U16(header + 28);
  if (data > size || entry.compressed_size > size - data) Fail(Kind::InvalidData, kLocalHeaderCorrupt);

  auto state = std::make_unique<ZipEntryStream::State>(source_);
  state->position = data;
  state->compressed_left = entry.compressed_size;
  if (entry.method == 8) {
    state->input.resize(kReadChunkBytes);
    state->output_left = entry.uncompressed_size;
    const int code = inflateInit2(&state->z, -MAX_WBITS);
    if (code != Z_OK) FailInflate(state->z, code);
    state->inflating = true;
  }
  return ZipEntryStream(std::move(state));
}

}  // namespace quorvel
