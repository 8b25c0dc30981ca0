#include <windows.h>

#include <gtest/gtest.h>

#include "CheckSupport.h"
#include "core/Failure.h"
#include "core/Release.h"

namespace quorvel {
namespace {

constexpr wchar_t kMismatch[] = L"The update package does not match the signed release.";

// Bytes that differ from position to position, so a skipped or repeated block changes the digest.
std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 0x9E3779B9u;
  for (char& b : bytes) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<char>(state >> 24);
  }
  return bytes;
}

TEST(HashFile, DigestsEveryByteOfTheFile) {
  struct Case {
    const char* what;
    std::string bytes;
    std::wstring expected;  // empty: computed independently
  } const kCases[] = {
      {"empty", "", L"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", L"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"64 KiB", Pattern(65536), {}},
      {"1 MiB", Pattern(1 << 20), {}},
      {"1 MiB and one byte", Pattern((1 << 20) + 1), {}},
      {"several MiB and a partial block", Pattern((4 << 20) + 4097), {}},
  };
  test::TempDir dir;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::wstring path = dir / L"file.bin";
    test::WriteBytes(path, c.bytes);
    EXPECT_EQ(Release::HashFile(path), c.expected.empty() ? test::IndependentSha256(c.bytes) : c.expected);
  }
}

TEST(HashFile, FailsByTheKindOfTheSystemsError) {
  test::TempDir dir;
  test::MakeDirs(dir / L"folder");
  struct Case {
    const char* what;
    std::wstring path;
    Kind kind;
  } const kCases[] = {
      {"a folder", dir / L"folder", Kind::AccessDenied},
      {"a missing file", dir / L"absent.bin", Kind::FileNotFound},
      {"a missing folder on the way", dir / L"absent/file.bin", Kind::DirectoryNotFound},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const auto failure = test::FailureOf([&] { Release::HashFile(c.path); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), c.kind);
  }
}

TEST(HashFile, ReadsAFileThatAnotherProcessHoldsOpenForWriting) {
  test::TempDir dir;
  const std::wstring path = dir / L"data.win";
  test::WriteBytes(path, "abc");
  // The holder shares nothing but reading, and has written to the file before it is hashed.
  test::HeldFile held(path, L"--write --share r --append def");
  EXPECT_EQ(Release::HashFile(path), test::IndependentSha256("abcdef"));
}

class Package : public ::testing::Test {
 protected:
  test::TempDir dir_;
  const std::string signed_bytes_ = Pattern(5000);
  const std::wstring path_ = dir_ / L"update.zip";

  Release Signed() const {
    Release release;
    release.Bytes = static_cast<std::int64_t>(signed_bytes_.size());
    release.Sha256 = test::IndependentSha256(signed_bytes_);
    return release;
  }
};

TEST_F(Package, MatchesOnlyTheSignedSizeAndDigest) {
  std::string changed = signed_bytes_;
  changed[2500] ^= 1;
  struct Case {
    const char* what;
    std::string bytes;
    bool matches;
  } const kCases[] = {
      {"the signed package", signed_bytes_, true},
      {"one byte short", signed_bytes_.substr(0, signed_bytes_.size() - 1), false},
      {"one byte long", signed_bytes_ + "x", false},
      {"one byte changed", changed, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    test::WriteBytes(path_, c.bytes);
    const auto failure = test::FailureOf([&] { Signed().VerifyPackage(path_); });
    if (c.matches) {
      EXPECT_FALSE(failure) << (failure ? failure->message() : L"");
      continue;
    }
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), Kind::InvalidData);
    EXPECT_EQ(failure->message(), kMismatch);
  }
}

TEST_F(Package, OthersMayOnlyReadItWhileItIsVerified) {
  test::WriteBytes(path_, signed_bytes_);
  struct Case {
    const char* what;
    const wchar_t* holder;
    std::optional<Kind> kind;  // nullopt: verified
  } const kCases[] = {
      {"held by a reader", L"--share r", std::nullopt},
      {"held by a writer", L"--write --share rwd", Kind::IoError},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    test::HeldFile held(path_, c.holder);
    const auto failure = test::FailureOf([&] { Signed().VerifyPackage(path_); });
    ASSERT_EQ(failure.has_value(), c.kind.has_value()) << (failure ? failure->message() : L"");
    if (failure) {
      EXPECT_EQ(failure->kind(), *c.kind);
    }
  }
}

TEST_F(Package, MissingPackageFails) {
  const auto failure = test::FailureOf([&] { Signed().VerifyPackage(path_); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind(), Kind::FileNotFound);
}

}  // namespace
}  // namespace quorvel
