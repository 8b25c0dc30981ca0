#include <gtest/gtest.h>

#include "FailureOf.h"
#include "Messages.h"
#include "PayloadEdits.h"
#include "TestSigner.h"
#include "TestSupport.h"
#include "core/Release.h"
#include "os/Handle.h"

namespace quorvel {
namespace {

class ReleaseRead : public ::testing::Test {
 protected:
  const std::string document_ = test::Sign(test::ValidPayload()).Text();
  test::TempDir dir_;
  const std::wstring path_ = dir_ / L"verified-release.json";
};

TEST_F(ReleaseRead, ParsesStoredDocumentsOfUpTo65536Bytes) {
  const auto padded = [&](std::size_t size) {
    std::string bytes = document_;
    bytes.resize(size, '\n');
    return bytes;
  };
  struct Case {
    const char* what;
    std::string bytes;
    bool accepted;
  } const kCases[] = {
      {"as signed", document_, true},         {"65536 bytes", padded(65536), true},
      {"65537 bytes", padded(65537), false},  {"65537 bytes that are no JSON", std::string(65537, 'x'), false},
      {"a megabyte", padded(1 << 20), false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    test::WriteBytes(path_, c.bytes);
    if (c.accepted) {
      const Release release = Release::Read(path_);
      EXPECT_EQ(release.Raw, c.bytes);
      EXPECT_EQ(release.Version, L"1.2.3.4");
    } else {
      test::ExpectFailure([&] { Release::Read(path_); }, Kind::InvalidData, test::kMetadataTooLarge);
    }
  }
}

TEST_F(ReleaseRead, FailsWithTheKindOfTheSystemError) {
  test::WriteBytes(path_, document_);
  test::MakeDirs(dir_ / L"folder");
  struct Case {
    const char* what;
    std::wstring path;
    Kind kind;
  } const kCases[] = {
      {"missing file", dir_ / L"absent.json", Kind::FileNotFound},
      {"missing folder", dir_ / L"absent/verified-release.json", Kind::DirectoryNotFound},
      {"a folder", dir_ / L"folder", Kind::AccessDenied},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    test::ExpectFailure([&] { Release::Read(c.path); }, c.kind, nullptr);
  }
}

TEST_F(ReleaseRead, SharesTheFileWithReadersOnly) {
  test::WriteBytes(path_, document_);
  struct Case {
    const char* what;
    DWORD access, share;
    bool readable;
  } const kCases[] = {
      {"another reader", GENERIC_READ, FILE_SHARE_READ, true},
      {"a writer that shares everything", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, false},
      {"a reader that shares nothing", GENERIC_READ, 0, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const os::UniqueFile other(
        ::CreateFileW(path_.c_str(), c.access, c.share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(other);
    if (c.readable) {
      EXPECT_EQ(Release::Read(path_).Raw, document_);
    } else {
      test::ExpectFailure([&] { Release::Read(path_); }, Kind::IoError, nullptr);  // a sharing violation
    }
  }
  EXPECT_EQ(test::ReadBytes(path_), document_);
}

TEST_F(ReleaseRead, RefusesALinkOnThePath) {
  test::WriteBytes(dir_ / L"real/verified-release.json", document_);
  const std::wstring link = dir_ / L"linked";
  ASSERT_TRUE(test::MakeLink(dir_ / L"real", link));
  for (const std::wstring& path : {link + L"\\verified-release.json", link + L"\\absent.json"}) {
    SCOPED_TRACE(WideToUtf8(path));
    test::ExpectFailure([&] { Release::Read(path); }, Kind::InvalidData,
                        (L"Links are not allowed in game folders: " + link).c_str());
  }
  EXPECT_EQ(Release::Read(dir_ / L"real/verified-release.json").Raw, document_);
}

}  // namespace
}  // namespace quorvel
