#include "core/ZipArchive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "ZipWriter.h"
#include "core/Failure.h"
#include "core/Release.h"

namespace quorvel {
namespace {

using test::ZipWriter;

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) {}
  std::int64_t Size() const override { return static_cast<std::int64_t>(bytes_.size()); }
  std::size_t ReadAt(std::int64_t offset, std::span<std::uint8_t> buffer) override {
    if (offset < 0 || offset >= Size()) return 0;
    const std::size_t n = std::min(buffer.size(), bytes_.size() - static_cast<std::size_t>(offset));
    std::memcpy(buffer.data(), bytes_.data() + offset, n);
    return n;
  }

 private:
  std::string bytes_;
};

// Everything the entry's stream yields, read in chunks of `chunk` bytes.
std::string ReadAll(const ZipArchive& archive, const ZipEntry& entry, std::size_t chunk = 65536) {
  ZipEntryStream stream = archive.Open(entry);
  std::vector<std::uint8_t> buffer(chunk);
  std::string out;
  while (const std::size_t n = stream.Read(buffer)) out.append(reinterpret_cast<const char*>(buffer.data()), n);
  return out;
}

std::string Pseudorandom(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random() & 0xFF);
  return out;
}

TEST(ZipArchive, ListsEveryRecordInOrderWithItsFields) {
  ZipWriter zip;
  zip.File("OstmereField.exe", "game").external_attributes = test::kUnixFile;
  zip.Folder("data/").external_attributes = test::kUnixFolder;
  zip.File("data/a.bin", "aaaa", 0).external_attributes = 0x20;  // a Windows archiver's archive bit
  zip.File("DATA/A.BIN", "again");                               // duplicates are listed too
  zip.File("caf\xC3\xA9 \xF0\x9F\x8E\xAE.txt", "utf8");
  zip.File("bad\xFF\xC3(.txt", "latin");  // not UTF-8, whatever the flag says
  zip.Folder("back\\slash/ trail/");      // no conversion, no trimming
  auto& big = zip.File("big.pak", "x");
  big.zip64 = true;
  big.uncompressed_size = 5ull << 30;
  big.compressed_size = 7;
  zip.end.comment = "release 1.2.3.4";
  MemorySource source(zip.Bytes());
  const ZipArchive archive(source);

  struct Expected {
    std::wstring name;
    std::uint32_t attributes;
    std::int64_t uncompressed;
    std::uint16_t method;
  } const kExpected[] = {
      {L"OstmereField.exe", test::kUnixFile, 4, 8},
      {L"data/", test::kUnixFolder, 0, 0},
      {L"data/a.bin", 0x20, 4, 0},
      {L"DATA/A.BIN", 0, 5, 8},
      {L"caf\u00E9 " + Utf8ToWide("\xF0\x9F\x8E\xAE") + L".txt", 0, 4, 8},
      {L"bad\uFFFD\uFFFD(.txt", 0, 5, 8},
      {L"back\\slash/ trail/", 0, 0, 0},
      {L"big.pak", 0, std::int64_t{5} << 30, 8},
  };
  ASSERT_EQ(archive.Entries().size(), std::size(kExpected));
  for (std::size_t i = 0; i < std::size(kExpected); ++i) {
    SCOPED_TRACE(i);
    const ZipEntry& entry = archive.Entries()[i];
    EXPECT_EQ(entry.name, kExpected[i].name);
    EXPECT_EQ(entry.external_attributes, kExpected[i].attributes);
    EXPECT_EQ(entry.uncompressed_size, kExpected[i].uncompressed);
    EXPECT_EQ(entry.method, kExpected[i].method);
    EXPECT_EQ(entry.disk, 0u);
  }
  EXPECT_EQ(archive.Entries()[7].compressed_size, 7);
  EXPECT_EQ(ReadAll(archive, archive.Entries()[0]), "game");
  EXPECT_EQ(ReadAll(archive, archive.Entries()[2]), "aaaa");
}

TEST(ZipArchive, FindsTheEndRecordBehindCommentsUpToTheLongest) {
  const std::string signature("PK\x05\x06", 4);
  // A whole end record of an empty archive, as a comment may hold one.
  const std::string empty_archive_end = signature + std::string(18, '\0');
  struct Case {
    const char* what;
    std::string comment;
    std::size_t undeclared_tail;  // bytes after the record that its comment length does not cover
    bool found;
  } const kCases[] = {
      {"no comment", "", 0, true},
      {"one byte", "c", 0, true},
      {"the longest comment", std::string(65535, 'c'), 0, true},
      {"the longest undeclared tail", "", 65535, true},
      {"an undeclared tail one byte too long", "", 65536, false},
      {"the longest comment and one byte more", std::string(65535, 'c'), 1, false},
      {"a signature too near the end to start a record", "note " + signature + std::string(17, 'c'), 0, true},
      {"a signature with room for a record after it", "note " + signature + std::string(40, 'c'), 0, true},
      {"a whole record at the comment's end", "note " + empty_archive_end, 0, true},
      {"a whole record as the longest comment", std::string(65535 - 22, 'c') + empty_archive_end, 0, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ZipWriter zip;
    zip.File("a.txt", "alpha");
    zip.File("b.txt", "beta");
    zip.end.comment = c.comment;
    MemorySource source(zip.Bytes() + std::string(c.undeclared_tail, 't'));
    try {
      const ZipArchive archive(source);
      EXPECT_TRUE(c.found);
      ASSERT_EQ(archive.Entries().size(), 2u);
      EXPECT_EQ(ReadAll(archive, archive.Entries()[0]), "alpha");
    } catch (const Failure& failure) {
      EXPECT_FALSE(c.found) << failure.what();
      EXPECT_EQ(failure.message(), L"End of Central Directory record could not be found.");
    }
  }
}

TEST(ZipArchive, TakesCountAndOffsetFromTheZip64EndRecord) {
  ZipWriter zip;
  zip.File("one", "1");
  zip.File("two", "22", 0).zip64 = true;
  zip.end.zip64 = true;  // the classic record holds only masked values
  MemorySource source(zip.Bytes());
  const ZipArchive archive(source);
  ASSERT_EQ(archive.Entries().size(), 2u);
  EXPECT_EQ(archive.Entries()[1].name, L"two");
  EXPECT_EQ(archive.Entries()[1].uncompressed_size, 2);
  EXPECT_EQ(ReadAll(archive, archive.Entries()[0]), "1");
  EXPECT_EQ(ReadAll(archive, archive.Entries()[1]), "22");
}

TEST(ZipArchive, StreamsYieldTheirDataUpToTheRulesOfTheirMethod) {
  const std::string content = Pseudorandom(200000, 1) + std::string(300000, 'z');
  const std::string deflated = test::RawDeflate(content);
  struct Case {
    const char* what;
    std::uint16_t method;
    std::string data;
    std::uint64_t declared;
    std::string expected;
  } const kCases[] = {
      {"deflate, exact", 8, deflated, content.size(), content},
      {"deflate stops at the declared size", 8, deflated, 1000, content.substr(0, 1000)},
      {"deflate declared empty reads nothing", 8, deflated, 0, ""},
      {"deflate cut short simply ends", 8, deflated.substr(0, deflated.size() / 2), content.size(), ""},
      {"stored yields its compressed size", 0, "abcdef", 3, "abcdef"},
      {"stored shorter than declared", 0, "ab", 10, "ab"},
      {"stored empty", 0, "", 0, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ZipWriter zip;
    auto& entry = zip.File("f", c.method == 8 ? content : c.data, c.method);
    entry.data = c.data;
    entry.uncompressed_size = c.declared;
    entry.crc32 = 0x12345678;  // never checked
    MemorySource source(zip.Bytes());
    const ZipArchive archive(source);
    for (std::size_t chunk : {std::size_t{1000}, std::size_t{65536}}) {
      const std::string got = ReadAll(archive, archive.Entries()[0], chunk);
      if (std::string_view(c.what).ends_with("simply ends")) {
        EXPECT_GT(got.size(), 0u);
        EXPECT_LT(got.size(), content.size());
        EXPECT_EQ(got, content.substr(0, got.size()));
      } else {
        EXPECT_EQ(got, c.expected);
      }
    }
  }
}

TEST(ZipArchive, RecordsSharingOneLocalHeaderEachYieldItsData) {
  ZipWriter zip;
  zip.File("first", std::string(5000, 'q'));
  zip.File("second", std::string(5000, 'q')).shares_data_of = 0;
  MemorySource source(zip.Bytes());
  const ZipArchive archive(source);
  ASSERT_EQ(archive.Entries().size(), 2u);
  EXPECT_EQ(archive.Entries()[0].local_header_offset, archive.Entries()[1].local_header_offset);
  EXPECT_EQ(ReadAll(archive, archive.Entries()[1]), std::string(5000, 'q'));
  EXPECT_EQ(ReadAll(archive, archive.Entries()[0]), std::string(5000, 'q'));
}

// Damage anywhere must end in a Failure or in entries that read within their bounds, never in a
// read outside the source (the sanitizers watch this in the native build).
TEST(ZipArchive, DamagedArchivesFailCleanly) {
  ZipWriter zip;
  zip.File("a.txt", std::string(3000, 'a'));
  zip.File("dir/b.bin", Pseudorandom(700, 2), 0).zip64 = true;
  zip.Folder("dir/");
  zip.end.zip64 = true;
  zip.end.comment = "note";
  const std::string bytes = zip.Bytes();
  auto exercise = [](std::string damaged) {
    MemorySource source(std::move(damaged));
    try {
      const ZipArchive archive(source);
      for (const ZipEntry& entry : archive.Entries()) {
        try {
          const std::string data = ReadAll(archive, entry, 512);
          const std::int64_t bound = entry.method == 8 ? entry.uncompressed_size : entry.compressed_size;
          EXPECT_LE(static_cast<std::int64_t>(data.size()), bound);
        } catch (const Failure& failure) {
          EXPECT_TRUE(failure.Is(Kind::InvalidData)) << failure.what();
        }
      }
    } catch (const Failure& failure) {
      EXPECT_TRUE(failure.Is(Kind::InvalidData)) << failure.what();
    }
  };
  for (std::size_t length = 0; length < bytes.size(); ++length) exercise(bytes.substr(0, length));
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    for (unsigned char value : {0x00, 0x7F, 0xFF}) {
      std::string damaged = bytes;
      damaged[at] = static_cast<char>(value);
      exercise(std::move(damaged));
    }
  }
}

TEST(ReservedName, MatchesDeviceNamesAloneOrBeforeADot) {
  struct Case {
    const wchar_t* segment;
    bool reserved;
  } const kCases[] = {
      {L"CON", true},    {L"con", true},    {L"Nul.txt", true},  {L"lpt9.tar.gz", true}, {L"PRN", true},
      {L"aux.", true},   {L"COM1", true},   {L"cOm9.dat", true}, {L"LPT1", true},        {L"console", false},
      {L"COM10", false}, {L"COM0", false},  {L"LPT", false},     {L"CO", false},         {L"", false},
      {L"xCON", false},  {L"CON x", false}, {L"NULL", false},    {L"COM\u00B9", false},  {L"\uFF23ON", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << WideToUtf8(c.segment));
    EXPECT_EQ(Release::ReservedName(c.segment), c.reserved);
  }
}

}  // namespace
}  // namespace quorvel
