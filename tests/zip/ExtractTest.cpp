#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <optional>
#include <random>

#include "TestSupport.h"
#include "ZipWriter.h"
#include "core/Failure.h"
#include "core/Release.h"
#include "core/Text.h"
#include "os/Handle.h"

namespace quorvel {
namespace {

using test::ZipWriter;
// A folder's contents as test::Snapshot gives them: "rel/path" and bytes, folders as "rel/".
using Tree = std::vector<std::pair<std::wstring, std::string>>;

constexpr wchar_t kUnsafe[] = L"Unsafe archive entry.";
constexpr wchar_t kBudget[] = L"Archive exceeds extraction budget.";
constexpr wchar_t kUnsupported[] = L"The archive entry was compressed using an unsupported compression method.";
constexpr wchar_t kHeaderCorrupt[] = L"A local file header is corrupt.";
constexpr wchar_t kSplit[] = L"Split or spanned archives are not supported.";
constexpr wchar_t kDirectoryOffset[] = L"Offset to Central Directory cannot be held in an Int64.";
constexpr wchar_t kCountWrong[] =
    L"Number of entries expected in End Of Central Directory does not correspond to number of entries in Central "
    L"Directory.";

constexpr std::uint64_t kHuge = 1ull << 63;
constexpr std::uint64_t kMiB = 1ull << 20;

std::string Build(const std::function<void(ZipWriter&)>& fill) {
  ZipWriter zip;
  fill(zip);
  return zip.Bytes();
}

std::string Numbered(std::string prefix, int number, std::string_view suffix = {}) {
  prefix += std::to_string(number);
  prefix += suffix;
  return prefix;
}

// Every archive of a table starts with this entry, so a refusal shows what was written before it.
void First(ZipWriter& zip) {
  zip.File("ok.txt", "fine");
}
const Tree kFirstOnly = {{L"ok.txt", "fine"}};

std::string Pseudorandom(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random() & 0xFF);
  return out;
}

struct Outcome {
  std::optional<Failure> failure;
  Tree written;
};

class Extraction : public testing::Test {
 protected:
  // Writes the archive and extracts it into a fresh empty folder.
  Outcome Run(const std::string& archive) {
    const std::wstring name = std::to_wstring(++runs_);
    const std::wstring package = dir_ / (name + L".zip");
    const std::wstring destination = dir_ / name;
    test::WriteBytes(package, archive);
    test::MakeDirs(destination);
    Outcome outcome;
    try {
      Release::Extract(package, destination);
    } catch (const Failure& failure) {
      outcome.failure = failure;
    }
    outcome.written = test::Snapshot(destination);
    return outcome;
  }

  struct Case {
    const char* what;
    std::string archive;
    std::optional<std::wstring> message;  // nullopt: the archive extracts
    Tree written;
  };

  void RunTable(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const Outcome outcome = Run(c.archive);
      if (c.message) {
        ASSERT_TRUE(outcome.failure);
        EXPECT_EQ(outcome.failure->kind(), Kind::InvalidData);
        EXPECT_EQ(outcome.failure->message(), *c.message);
      } else if (outcome.failure) {
        ADD_FAILURE() << outcome.failure->what();
      }
      EXPECT_EQ(outcome.written, c.written);
    }
  }

  test::TempDir dir_;
  int runs_ = 0;
};

TEST_F(Extraction, ReaderRefusalsLeaveOnlyTheEntriesBeforeThem) {
  const std::string honest = Build([](ZipWriter& z) {
    First(z);
    z.File("second.txt", "two");
  });
  RunTable({
      {"not an archive", "just some text, no end record", L"End of Central Directory record could not be found.", {}},
      {"empty file", "", L"End of Central Directory record could not be found.", {}},
      {"cut short", honest.substr(0, honest.size() - 30), L"End of Central Directory record could not be found.", {}},
      {"end record's disk numbers differ", Build([](ZipWriter& z) { First(z), z.end.disk = 1; }), kSplit, {}},
      {"end record's counts differ",
       Build([](ZipWriter& z) { First(z), z.File("b", "b"), z.end.entries_here = 1; }),
       kSplit,
       {}},
      {"directory beyond the end",
       Build([](ZipWriter& z) { First(z), z.end.directory_offset = 0xFFFFFF00; }),
       kDirectoryOffset,
       {}},
      {"record cut short by the end of the file",
       Build([](ZipWriter& z) { First(z), z.File("b", "b").name_length = 60000; }),
       L"Central Directory is invalid.",
       {}},
      {"fewer records than announced", Build([](ZipWriter& z) { First(z), z.end.entries = 2; }), kCountWrong, {}},
      {"more records than announced",
       Build([](ZipWriter& z) { First(z), z.File("b", "b"), z.end.entries = 1; }),
       kCountWrong,
       {}},
      {"zip64 end record not where the locator says",
       Build([](ZipWriter& z) { First(z), z.end.zip64 = true, z.end.zip64_record_offset = 0; }),
       L"Zip 64 End of Central Directory Record not where indicated.",
       {}},
      {"zip64 end record beyond the end",
       Build([](ZipWriter& z) { First(z), z.end.zip64 = true, z.end.zip64_record_offset = 1ull << 40; }),
       L"Zip 64 End of Central Directory Record not where indicated.",
       {}},
      {"zip64 end record offset too big",
       Build([](ZipWriter& z) { First(z), z.end.zip64 = true, z.end.zip64_record_offset = kHuge; }),
       L"Offset to Zip64 End Of Central Directory record cannot be held in an Int64.",
       {}},
      {"zip64 count too big",
       Build([](ZipWriter& z) { First(z), z.end.zip64 = true, z.end.entries = kHuge; }),
       L"Number of Entries cannot be held in an Int64.",
       {}},
      {"zip64 directory offset too big",
       Build([](ZipWriter& z) { First(z), z.end.zip64 = true, z.end.directory_offset = kHuge; }),
       kDirectoryOffset,
       {}},
      {"zip64 counts differ",
       Build([](ZipWriter& z) { First(z), z.end.zip64 = true, z.end.entries_here = 7; }),
       kSplit,
       {}},
      {"zip64 uncompressed size too big",
       Build([](ZipWriter& z) {
         First(z);
         auto& e = z.File("b", "b");
         e.zip64 = true, e.uncompressed_size = kHuge;
       }),
       L"Uncompressed Size cannot be held in an Int64.",
       {}},
      {"zip64 compressed size too big",
       Build([](ZipWriter& z) {
         First(z);
         auto& e = z.File("b", "b");
         e.zip64 = true, e.compressed_size = kHuge;
       }),
       L"Compressed Size cannot be held in an Int64.",
       {}},
      {"zip64 local header offset too big",
       Build([](ZipWriter& z) {
         First(z);
         auto& e = z.File("b", "b");
         e.zip64 = true, e.local_header_offset = kHuge;
       }),
       L"Local Header Offset cannot be held in an Int64.",
       {}},

      // Entry by entry: the earlier entries are written, and a failing entry's folders exist.
      {"entry on another disk", Build([](ZipWriter& z) { First(z), z.File("b.txt", "b").disk = 1; }), kSplit,
       kFirstOnly},
      {"deflate64",
       Build([](ZipWriter& z) { First(z), z.File("sub/b.bin", "b", 9); }),
       kUnsupported,
       {{L"ok.txt", "fine"}, {L"sub/", ""}}},
      {"bzip2", Build([](ZipWriter& z) { First(z), z.File("b.bin", "b", 12); }),
       L"The archive entry was compressed using BZip2 and is not supported.", kFirstOnly},
      {"lzma", Build([](ZipWriter& z) { First(z), z.File("b.bin", "b", 14); }),
       L"The archive entry was compressed using LZMA and is not supported.", kFirstOnly},
      {"unknown method", Build([](ZipWriter& z) { First(z), z.File("b.bin", "b", 99); }), kUnsupported, kFirstOnly},
      {"local header signature wrong",
       Build([](ZipWriter& z) { First(z), z.File("b.txt", "b").local_header_offset = 1; }), kHeaderCorrupt, kFirstOnly},
      {"local header beyond the end",
       Build([](ZipWriter& z) { First(z), z.File("b.txt", "b").local_header_offset = 0xFFFFFFF0; }), kHeaderCorrupt,
       kFirstOnly},
      {"data beyond the end", Build([](ZipWriter& z) { First(z), z.File("b.txt", "b", 0).compressed_size = 1000; }),
       kHeaderCorrupt, kFirstOnly},
      {"deflate data zlib rejects",
       Build([](ZipWriter& z) { First(z), z.File("b.bin", "bbbb").data = "\xFF\xFF\xFF"; }),
       kUnsupported,
       {{L"b.bin", ""}, {L"ok.txt", "fine"}}},
  });
}

TEST_F(Extraction, PackageRuleRefusalsLeaveOnlyTheEntriesBeforeThem) {
  const std::string stored_long(100000, 'L');
  RunTable({
      {"backslash", Build([](ZipWriter& z) { First(z), z.File("a\\b.txt", "x"); }), kUnsafe, kFirstOnly},
      {"parent segment", Build([](ZipWriter& z) { First(z), z.File("../escape.txt", "x"); }), kUnsafe, kFirstOnly},
      {"leading slash", Build([](ZipWriter& z) { First(z), z.File("/abs.txt", "x"); }), kUnsafe, kFirstOnly},
      {"empty segment", Build([](ZipWriter& z) { First(z), z.File("a//b.txt", "x"); }), kUnsafe, kFirstOnly},
      {"drive letter", Build([](ZipWriter& z) { First(z), z.File("C:x.txt", "x"); }), kUnsafe, kFirstOnly},
      {"only slashes", Build([](ZipWriter& z) { First(z), z.Folder("//"); }), kUnsafe, kFirstOnly},
      {"201 characters after trimming", Build([](ZipWriter& z) { First(z), z.Folder(std::string(201, 'n') + "/"); }),
       kUnsafe, kFirstOnly},
      {"same name in other case",
       Build([](ZipWriter& z) { z.File("a/b.txt", "1"), z.File("A/B.TXT", "2"); }),
       kUnsafe,
       {{L"a/", ""}, {L"a/b.txt", "1"}}},
      {"folder entry and file entry of one name",
       Build([](ZipWriter& z) { z.Folder("data/"), z.File("data", "2"); }),
       kUnsafe,
       {{L"data/", ""}}},
      {"unix symbolic link",
       Build([](ZipWriter& z) { First(z), z.File("l", "ok.txt").external_attributes = test::kUnixLink; }), kUnsafe,
       kFirstOnly},
      {"unix character device",
       Build([](ZipWriter& z) { First(z), z.File("d", "").external_attributes = 0x21B6u << 16; }), kUnsafe, kFirstOnly},
      {"unix fifo", Build([](ZipWriter& z) { First(z), z.File("p", "").external_attributes = 0x11B6u << 16; }), kUnsafe,
       kFirstOnly},
      {"windows reparse point",
       Build([](ZipWriter& z) { First(z), z.File("r", "").external_attributes = test::kWindowsReparsePoint | 0x20; }),
       kUnsafe, kFirstOnly},
      {"reparse point on a unix file", Build([](ZipWriter& z) {
         First(z), z.File("r", "").external_attributes = test::kUnixFile | test::kWindowsReparsePoint;
       }),
       kUnsafe, kFirstOnly},
      {"device name", Build([](ZipWriter& z) { First(z), z.File("CON", "x"); }), kUnsafe, kFirstOnly},
      {"device name with extension in a folder", Build([](ZipWriter& z) { First(z), z.File("docs/nul.txt", "x"); }),
       kUnsafe, kFirstOnly},
      {"device name as a folder", Build([](ZipWriter& z) { First(z), z.File("lpt1/x.txt", "x"); }), kUnsafe,
       kFirstOnly},
      {"device name mixed case", Build([](ZipWriter& z) { First(z), z.File("Com3.dat", "x"); }), kUnsafe, kFirstOnly},
      // Names that pass every rule above but that the system resolves to a device, not below the folder.
      {"console name", Build([](ZipWriter& z) { First(z), z.File("CONIN$", "x"); }), L"Archive escape.", kFirstOnly},
      {"device name with a blank before its dot", Build([](ZipWriter& z) { First(z), z.File("docs/CON .txt", "x"); }),
       L"Archive escape.", kFirstOnly},
      // The name is tested before the sizes, and the sizes before the data is looked at.
      {"device name over budget",
       Build([](ZipWriter& z) { First(z), z.Folder("aux/").uncompressed_size = 1ull << 40; }), kUnsafe, kFirstOnly},
      {"over budget with a corrupt header", Build([](ZipWriter& z) {
         First(z);
         auto& e = z.File("b.bin", "b", 99);
         e.uncompressed_size = 600 * kMiB, e.compressed_size = 600 * kMiB, e.local_header_offset = 1;
       }),
       kBudget, kFirstOnly},
      {"largest size a zip64 field holds", Build([](ZipWriter& z) {
         First(z);
         auto& e = z.File("b.bin", "b");
         e.zip64 = true, e.uncompressed_size = kHuge - 1, e.compressed_size = kHuge - 1;
       }),
       kBudget, kFirstOnly},
      {"stored data longer than declared",
       Build([&](ZipWriter& z) {
         First(z);
         auto& e = z.File("long.bin", stored_long, 0);
         e.uncompressed_size = 70000;
       }),
       L"Archive entry exceeds declared size.",
       {{L"long.bin", std::string(65536, 'L')}, {L"ok.txt", "fine"}}},
      {"stored data shorter than declared",
       Build([](ZipWriter& z) {
         First(z);
         z.File("short.bin", "0123456789", 0).uncompressed_size = 20;
       }),
       L"Archive entry size mismatch.",
       {{L"ok.txt", "fine"}, {L"short.bin", "0123456789"}}},
  });
}

TEST_F(Extraction, BudgetsHoldOnBothSidesOfEachLimit) {
  // Folder entries carry declared sizes without data: they are counted and never read.
  auto folders = [](std::vector<std::pair<std::uint64_t, std::uint64_t>> sizes) {
    return Build([&](ZipWriter& z) {
      for (std::size_t i = 0; i < sizes.size(); ++i) {
        auto& e = z.Folder(Numbered("d", static_cast<int>(i), "/"));
        e.uncompressed_size = sizes[i].first, e.compressed_size = sizes[i].second;
      }
    });
  };
  const Tree d0 = {{L"d0/", ""}};
  const Tree d0_d1 = {{L"d0/", ""}, {L"d1/", ""}};
  const Tree d0_d1_d2 = {{L"d0/", ""}, {L"d1/", ""}, {L"d2/", ""}};
  RunTable({
      {"total of exactly 1 GiB", folders({{512 * kMiB, 512 * kMiB}, {512 * kMiB - 10, 512 * kMiB}, {10, 0}}),
       std::nullopt, d0_d1_d2},
      {"total one byte over 1 GiB", folders({{512 * kMiB, 512 * kMiB}, {512 * kMiB - 10, 512 * kMiB}, {11, 0}}),
       kBudget, d0_d1},
      {"entry of exactly 512 MiB", folders({{512 * kMiB, 512 * kMiB}}), std::nullopt, d0},
      {"entry one byte over 512 MiB", folders({{1, 0}, {512 * kMiB + 1, 512 * kMiB}}), kBudget, d0},
      {"1048577 bytes from 2098 compressed", folders({{1048577, 2098}}), std::nullopt, d0},
      {"1048577 bytes from 2097 compressed", folders({{1, 0}, {1048577, 2097}}), kBudget, d0},
      {"1 MiB expands freely", folders({{1048576, 0}}), std::nullopt, d0},
      {"a compressed size whose 500-fold wraps around to 0", Build([](ZipWriter& z) {
         auto& e = z.Folder("d0/");
         e.zip64 = true, e.uncompressed_size = 2 * kMiB, e.compressed_size = 1ull << 62;
       }),
       std::nullopt, d0},
      {"4097 entries fail before any is looked at",
       Build([](ZipWriter& z) {
         for (int i = 0; i < 4097; ++i) z.File(Numbered("f", i), "", 0);
       }),
       L"Too many archive entries.",
       {}},
      // The count is tested before any entry: reaching the first entry's own budget shows it passed.
      {"4096 entries pass the count",
       Build([](ZipWriter& z) {
         z.Folder("big/").uncompressed_size = 512 * kMiB + 1;
         for (int i = 1; i < 4096; ++i) z.File(Numbered("f", i), "", 0);
       }),
       kBudget,
       {}},
  });
}

TEST_F(Extraction, ExtractsEverythingTheRulesAccept) {
  const std::string big = Pseudorandom(300000, 7) + std::string(200000, 'z');
  const std::string name200(200, 'n');
  const Outcome outcome = Run(Build([&](ZipWriter& z) {
    z.Folder("data/").external_attributes = test::kUnixFolder;
    z.File("data/x.bin", big).external_attributes = test::kUnixFile;
    z.File("a/b/c.txt", "deep");  // folders made without folder entries
    z.File("empty.txt", "");
    z.File("crc.txt", "wrong crc").crc32 = 0xDEADBEEF;  // never checked
    z.File("stored.txt", "stored", 0);
    z.File("console.txt", "not a device");
    z.File("COM10", "not a device either");
    z.File(".config", "leading dot");
    z.File(" lead", "leading blank");
    z.File("bad\xFF.txt", "not utf-8");
    z.File(name200, "longest name");
    auto& z64 = z.File("z64.bin", "zip64 sizes", 0);
    z64.zip64 = true;
    z.File("copy1", "shared data");
    z.File("copy2", "shared data").shares_data_of = z.entries.size() - 1;
    z.File("attr.txt", "archive bit").external_attributes = 0x20;
    z.File("cut.txt", "0123456789").uncompressed_size = 4;  // deflate output stops at the declared size
    z.end.comment = "a comment";
  }));
  ASSERT_FALSE(outcome.failure) << outcome.failure->what();
  Tree expected = {
      {L" lead", "leading blank"},
      {L".config", "leading dot"},
      {L"COM10", "not a device either"},
      {L"a/", ""},
      {L"a/b/", ""},
      {L"a/b/c.txt", "deep"},
      {L"attr.txt", "archive bit"},
      {L"bad\uFFFD.txt", "not utf-8"},
      {L"console.txt", "not a device"},
      {L"copy1", "shared data"},
      {L"copy2", "shared data"},
      {L"crc.txt", "wrong crc"},
      {L"cut.txt", "0123"},
      {L"data/", ""},
      {L"data/x.bin", big},
      {L"empty.txt", ""},
      {Widen(name200), "longest name"},
      {L"stored.txt", "stored"},
      {L"z64.bin", "zip64 sizes"},
  };
  EXPECT_EQ(outcome.written, expected);
  EXPECT_TRUE(Run(ZipWriter().Bytes()).written.empty());
}

TEST_F(Extraction, TruncatedDeflateEntryFailsAfterWritingWhatItHeld) {
  const std::string content = Pseudorandom(400000, 3);
  const Outcome outcome = Run(Build([&](ZipWriter& z) {
    auto& e = z.File("cut.bin", content);
    e.data = test::RawDeflate(content).substr(0, 200000);
  }));
  ASSERT_TRUE(outcome.failure);
  EXPECT_EQ(outcome.failure->message(), L"Archive entry size mismatch.");
  ASSERT_EQ(outcome.written.size(), 1u);
  const std::string& partial = outcome.written[0].second;
  EXPECT_GT(partial.size(), 0u);
  EXPECT_LT(partial.size(), content.size());
  EXPECT_EQ(partial, content.substr(0, partial.size()));
}

TEST_F(Extraction, AFileWhereAFolderMustGoIsAnIoError) {
  const Outcome outcome = Run(Build([](ZipWriter& z) { z.File("a", "file"), z.File("a/b", "below"); }));
  ASSERT_TRUE(outcome.failure);
  EXPECT_TRUE(outcome.failure->Is(Kind::IoError)) << outcome.failure->what();
  EXPECT_EQ(outcome.written, (Tree{{L"a", "file"}}));
}

TEST_F(Extraction, PackageThatCannotBeOpenedFailsByItsKind) {
  const std::wstring held = dir_ / L"held.zip";
  test::WriteBytes(held, ZipWriter().Bytes());
  os::UniqueFile writer(::CreateFileW(held.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(writer);
  test::MakeDirs(dir_ / L"folder.zip");
  struct Case {
    std::wstring package;
    Kind kind;
  } const kCases[] = {
      {dir_ / L"missing.zip", Kind::FileNotFound},
      {dir_ / L"missing/p.zip", Kind::DirectoryNotFound},
      {dir_ / L"folder.zip", Kind::AccessDenied},
      {held, Kind::IoError},  // another process may only read it meanwhile
  };
  test::MakeDirs(dir_ / L"out");
  for (const Case& c : kCases) {
    SCOPED_TRACE(WideToUtf8(c.package));
    try {
      Release::Extract(c.package, dir_ / L"out");
      ADD_FAILURE() << "no failure";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.kind(), c.kind) << failure.what();
    }
  }
  EXPECT_TRUE(test::ListDir(dir_ / L"out").empty());
}

}  // namespace
}  // namespace quorvel
