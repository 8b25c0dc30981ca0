#pragma once
// A ZIP archive reader over positioned reads: the end records (Zip64 included), every
// central-directory record in order, and stored or raw-deflate entry streams through zlib.
// The archive and its streams borrow the byte source, which must outlive them. Refusals throw
// Failure(InvalidData) with the reader's messages, a zlib failure other than bad data throws
// Failure(IoError); failures of the byte source pass through unchanged. No CRC-32 is verified.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace quorvel {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::int64_t Size() const = 0;
  // Reads up to buffer.size() bytes at `offset`; fewer only at the end of the source.
  virtual std::size_t ReadAt(std::int64_t offset, std::span<std::uint8_t> buffer) = 0;
};

struct ZipEntry {
  std::wstring name;  // the record's name bytes decoded as UTF-8, otherwise unchanged
  std::uint32_t external_attributes = 0;
  std::int64_t uncompressed_size = 0;
  std::int64_t compressed_size = 0;
  std::uint16_t method = 0;
  std::uint32_t disk = 0;
  std::int64_t local_header_offset = 0;
};

// The data of one entry: a stored entry yields its compressed-size bytes, a deflate entry yields
// its inflated bytes up to the declared uncompressed size. Data that ends early simply ends.
class ZipEntryStream {
 public:
  ZipEntryStream(ZipEntryStream&&) noexcept;
  ZipEntryStream& operator=(ZipEntryStream&&) noexcept;
  ~ZipEntryStream();

  // Up to buffer.size() bytes; 0 once the data has ended.
  std::size_t Read(std::span<std::uint8_t> buffer);

 private:
  friend class ZipArchive;
  struct State;
  explicit ZipEntryStream(std::unique_ptr<State> state) noexcept;
  std::unique_ptr<State> state_;
};

class ZipArchive {
 public:
  // Finds the end records and lists the central directory.
  explicit ZipArchive(ByteSource& source);

  const std::vector<ZipEntry>& Entries() const noexcept { return entries_; }
  // Checks the entry's disk, method and local header, then hands out its data stream.
  ZipEntryStream Open(const ZipEntry& entry) const;

 private:
  ByteSource& source_;
  std::uint32_t disk_ = 0;
  std::vector<ZipEntry> entries_;
};

}  // namespace quorvel
