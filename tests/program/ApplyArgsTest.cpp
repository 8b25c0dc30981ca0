#include "ApplyArgs.h"

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "core/Failure.h"

namespace quorvel {
namespace {

constexpr wchar_t kInvalid[] = L"Invalid update arguments.";
constexpr wchar_t kNotLocal[] = L"Update files must be local absolute paths.";
constexpr wchar_t kNotPrivate[] = L"Update files must be inside the game's save folder.";

class ApplyArgsTest : public ::testing::Test {
 protected:
  test::TempDir save_{test::RoamingAppData()};
  std::wstring package_ = save_ / L"update.zip";
  std::wstring manifest_ = save_ / L"update.json";
  void SetUp() override {
    test::WriteBytes(package_, "zip");
    test::WriteBytes(manifest_, "{}");
  }
  std::vector<std::wstring> Args(const std::wstring& pid) const {
    return {L"--apply", L"--package", package_, L"--manifest", manifest_, L"--wait-pid", pid};
  }
};

TEST_F(ApplyArgsTest, AcceptsTheSevenArgumentsAndReadsTheProcessId) {
  struct Case {
    const wchar_t* pid;
    std::int32_t expected;
  } const kCases[] = {
      {L"42", 42}, {L" 42 ", 42}, {L"+42", 42}, {L"0042", 42}, {L"\t42\r\n", 42}, {L"2147483647", 2147483647},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.pid);
    const ApplyArgs args = ApplyArgs::Parse(Args(c.pid));
    EXPECT_EQ(args.WaitPid, c.expected);
    EXPECT_EQ(args.Package, package_);
    EXPECT_EQ(args.Manifest, manifest_);
  }
}

TEST_F(ApplyArgsTest, RefusesMalformedListsBeforeLookingAtPaths) {
  const std::wstring p = L"relative.zip";  // a path that would be refused on its own
  struct Case {
    const char* what;
    std::vector<std::wstring> args;
  } const kCases[] = {
      {"alone", {L"--apply"}},
      {"five more", {L"--apply", L"--package", p, L"--manifest", p}},
      {"seven more", {L"--apply", L"--package", p, L"--manifest", p, L"--wait-pid", L"42", L"x"}},
      {"capital option", {L"--apply", L"--Package", p, L"--manifest", p, L"--wait-pid", L"42"}},
      {"options swapped", {L"--apply", L"--manifest", p, L"--package", p, L"--wait-pid", L"42"}},
      {"joined form", {L"--apply", L"--package=" + p, p, L"--manifest", p, L"--wait-pid", L"42"}},
      {"pid 0", {L"--apply", L"--package", p, L"--manifest", p, L"--wait-pid", L"0"}},
      {"pid -5", {L"--apply", L"--package", p, L"--manifest", p, L"--wait-pid", L"-5"}},
      {"pid 2^31", {L"--apply", L"--package", p, L"--manifest", p, L"--wait-pid", L"2147483648"}},
      {"pid 2^64+42", {L"--apply", L"--package", p, L"--manifest", p, L"--wait-pid", L"18446744073709551658"}},
      {"pid letter", {L"--apply", L"--package", p, L"--manifest", p, L"--wait-pid", L"42a"}},
      {"pid decimal point", {L"--apply", L"--package", p, L"--manifest", p, L"--wait-pid", L"4.2"}},
      {"pid empty", {L"--apply", L"--package", p, L"--manifest", p, L"--wait-pid", L""}},
      {"pid blanks only", {L"--apply", L"--package", p, L"--manifest", p, L"--wait-pid", L"  "}},
      {"pid two signs", {L"--apply", L"--package", p, L"--manifest", p, L"--wait-pid", L"+-4"}},
      {"pid inner blank", {L"--apply", L"--package", p, L"--manifest", p, L"--wait-pid", L"4 2"}},
      {"pid arabic digits", {L"--apply", L"--package", p, L"--manifest", p, L"--wait-pid", L"\u0664\u0662"}},
      {"pid fullwidth digits", {L"--apply", L"--package", p, L"--manifest", p, L"--wait-pid", L"\uFF14\uFF12"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    try {
      ApplyArgs::Parse(c.args);
      ADD_FAILURE() << "accepted";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.kind(), Kind::InvalidData);
      EXPECT_EQ(failure.message(), kInvalid);
    }
  }
}

TEST_F(ApplyArgsTest, TestsThePackagePathFirstThenTheManifest) {
  const std::wstring outside = L"C:\\windows\\win.ini";
  struct Case {
    const char* what;
    std::wstring package, manifest;
    const wchar_t* message;
  } const kCases[] = {
      {"relative package, bad manifest too", L"update.zip", L"also-relative.json", kNotLocal},
      {"good package, relative manifest", package_, L"update.json", kNotLocal},
      {"good package, manifest outside", package_, outside, kNotPrivate},
      {"package outside, good manifest", outside, manifest_, kNotPrivate},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    try {
      ApplyArgs::Parse({L"--apply", L"--package", c.package, L"--manifest", c.manifest, L"--wait-pid", L"7"});
      ADD_FAILURE() << "accepted";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.kind(), Kind::InvalidData);
      EXPECT_EQ(failure.message(), c.message);
    }
  }
}

TEST(ApplyArgsValue, ComparesMemberwiseAndPrintsItsMembers) {
  const ApplyArgs a{L"C:\\p.zip", L"C:\\m.json", 42};
  ApplyArgs b = a;
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.GetHashCode(), b.GetHashCode());
  b.Manifest = L"C:\\M.json";
  EXPECT_NE(a, b);
  EXPECT_EQ(a.ToString(), L"ApplyArgs { Package = C:\\p.zip, Manifest = C:\\m.json, WaitPid = 42 }");
}

}  // namespace
}  // namespace quorvel
