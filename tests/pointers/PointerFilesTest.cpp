#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "CheckSupport.h"
#include "Store.h"
#include "core/Failure.h"
#include "core/Json.h"
#include "core/Text.h"

namespace quorvel {
namespace {

using Files = std::vector<std::pair<std::wstring, std::string>>;

constexpr char kWritten1000[] = R"({"version":"1.0.0.0"})";
constexpr char kWritten1001[] = R"({"version":"1.0.0.1"})";

std::wstring WrongType(const wchar_t* expected, const wchar_t* found) {
  return std::wstring(L"The requested operation requires an element of type '") + expected +
         L"', but the target element has type '" + found + L"'.";
}

std::string Nested(int levels) {
  return R"({"version":"1.0.0.0","deep":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
}

// What Store::CurrentVersion gives: a version, absent, or a failure of a kind (with our own
// message compared exactly, or only the kind where the text is the system's or the reader's).
struct Outcome {
  std::optional<std::wstring> version;
  std::optional<Kind> kind;
  std::wstring message;
};
Outcome Returns(std::wstring version) {
  return {std::move(version), std::nullopt, {}};
}
Outcome Absent() {
  return {};
}
Outcome Fails(Kind kind, std::wstring message = {}) {
  return {std::nullopt, kind, std::move(message)};
}

void ExpectOutcome(const Store& store, const Outcome& expected) {
  std::optional<std::wstring> version;
  const auto failure = test::FailureOf([&] { version = store.CurrentVersion(); });
  if (!expected.kind) {
    ASSERT_FALSE(failure) << failure->message();
    EXPECT_EQ(version, expected.version);
    return;
  }
  ASSERT_TRUE(failure) << "returned " << (version ? *version : L"absent");
  EXPECT_EQ(failure->kind(), *expected.kind) << failure->message();
  if (!expected.message.empty()) {
    EXPECT_EQ(failure->message(), expected.message);
  }
}

class PointerFiles : public ::testing::Test {
 public:  // the cases of a table set the store up through these
  test::TempDir dir_;
  Store store_{dir_ / L"game", std::nullopt};
  void SetUp() override { test::MakeDirs(store_.Root); }
  std::wstring At(const wchar_t* name) const { return test::Join(store_.Root, name); }
  Files OnDisk() const { return test::Snapshot(store_.Root); }
};

TEST_F(PointerFiles, ReadsTheVersionOfAStrictDocumentOrNothing) {
  const std::wstring kMissingKey = L"The given key was not present in the dictionary.";
  struct Case {
    const char* what;
    std::string document;
    Outcome expected;
  } const kCases[] = {
      {"as written", kWritten1000, Returns(L"1.0.0.0")},
      {"hand-edited with blanks, line ends and more members",
       " \r\n{\t\"channel\" : \"beta\",\r\n  \"version\" : \"1.0.0.10\" , \"notes\": [1, {\"a\": null}]\n}\r\n ",
       Returns(L"1.0.0.10")},
      {"version twice: the last counts", R"({"version":"1.0.0.0","version":"2.0.0.0"})", Returns(L"2.0.0.0")},
      {"escapes resolved in name and value", R"({"\u0076ersion":"1.2.3.\u0034"})", Returns(L"1.2.3.4")},
      {"largest components", R"({"version":"2147483647.0.0.2147483647"})", Returns(L"2147483647.0.0.2147483647")},
      {"64 levels", Nested(64), Returns(L"1.0.0.0")},
      {"a number beyond a double beside the version", R"({"size":1e400,"version":"1.0.0.0"})", Returns(L"1.0.0.0")},
      {"version null", R"({"version":null})", Absent()},
      {"three components", R"({"version":"1.2.3"})", Absent()},
      {"a leading zero", R"({"version":"01.2.3.4"})", Absent()},
      {"a trailing blank", R"({"version":"1.2.3.4 "})", Absent()},
      {"a component beyond 32 bits", R"({"version":"2147483648.0.0.0"})", Absent()},
      {"an empty version", R"({"version":""})", Absent()},
      {"version a number", R"({"version":5})", Fails(Kind::WrongType, WrongType(L"String", L"Number"))},
      {"version a number beyond a double", R"({"version":1e400})",
       Fails(Kind::WrongType, WrongType(L"String", L"Number"))},
      {"version true", R"({"version":true})", Fails(Kind::WrongType, WrongType(L"String", L"True"))},
      {"version an object", R"({"version":{}})", Fails(Kind::WrongType, WrongType(L"String", L"Object"))},
      {"version an array", R"({"version":["1.0.0.0"]})", Fails(Kind::WrongType, WrongType(L"String", L"Array"))},
      {"a document that is an array", R"([{"version":"1.0.0.0"}])",
       Fails(Kind::WrongType, WrongType(L"Object", L"Array"))},
      {"a document that is a string", R"("1.0.0.0")", Fails(Kind::WrongType, WrongType(L"Object", L"String"))},
      {"no member version", R"({"current":"1.0.0.0"})", Fails(Kind::MissingKey, kMissingKey)},
      {"the name in another case", R"({"Version":"1.0.0.0"})", Fails(Kind::MissingKey, kMissingKey)},
      {"an empty file", "", Fails(Kind::JsonError)},
      {"a byte-order mark", std::string("\xEF\xBB\xBF") + kWritten1000, Fails(Kind::JsonError)},
      {"a comment", std::string(kWritten1000) + " // current", Fails(Kind::JsonError)},
      {"a trailing comma", R"({"version":"1.0.0.0",})", Fails(Kind::JsonError)},
      {"65 levels", Nested(65), Fails(Kind::JsonError)},
      {"text after the value", std::string(kWritten1000) + " x", Fails(Kind::JsonError)},
      {"a second value", std::string(kWritten1000) + "{}", Fails(Kind::JsonError)},
      {"a form feed as white space", std::string("\f") + kWritten1000, Fails(Kind::JsonError)},
      {"invalid UTF-8 in a string", "{\"version\":\"1.0.0.0\",\"x\":\"\xFF\"}", Fails(Kind::JsonError)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    test::WriteBytes(At(L"current.json"), c.document);
    ExpectOutcome(store_, c.expected);
  }
}

TEST_F(PointerFiles, WithoutAPointerFileReadsAbsentAndCreatesNothing) {
  const Store missing{dir_ / L"absent", std::nullopt};
  ExpectOutcome(missing, Absent());
  EXPECT_FALSE(test::Exists(missing.Root));

  ExpectOutcome(store_, Absent());
  EXPECT_EQ(OnDisk(), Files{});

  test::MakeDirs(At(L"current.json"));
  ExpectOutcome(store_, Absent());
  EXPECT_EQ(OnDisk(), (Files{{L"current.json/", ""}}));
}

TEST_F(PointerFiles, RefusesAPointerFileBelowALink) {
  test::WriteBytes(dir_ / L"real/current.json", kWritten1000);
  ASSERT_TRUE(test::MakeLink(dir_ / L"real", dir_ / L"linked"));
  const Store linked{dir_ / L"linked", std::nullopt};
  ExpectOutcome(linked, Fails(Kind::InvalidData, L"Links are not allowed in game folders: " + linked.Root));

  // A missing pointer file is not tested for links.
  ASSERT_TRUE(::DeleteFileW((dir_ / L"real/current.json").c_str()));
  ExpectOutcome(linked, Absent());
}

TEST_F(PointerFiles, ReadsWhileOthersReadButNotWhileOthersWrite) {
  test::WriteBytes(At(L"current.json"), kWritten1000);
  struct Case {
    const char* what;
    const wchar_t* holder;
    Outcome expected;
  } const kCases[] = {
      {"held by a reader", L"--share r", Returns(L"1.0.0.0")},
      {"held by a writer", L"--write --share rwd", Fails(Kind::IoError)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    test::HeldFile held(At(L"current.json"), c.holder);
    ExpectOutcome(store_, c.expected);
  }
}

TEST_F(PointerFiles, RefusesAFileTooLargeToReadBeforeReadingIt) {
  HANDLE file = ::CreateFileW(At(L"current.json").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  LARGE_INTEGER end{};
  end.QuadPart = 2'147'483'592;  // sparse: nothing is written
  const bool sized = ::SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && ::SetEndOfFile(file);
  ::CloseHandle(file);
  ASSERT_TRUE(sized);
  ExpectOutcome(store_, Fails(Kind::IoError, L"The file is too long to be read: " + At(L"current.json")));
}

TEST_F(PointerFiles, FirstWriteMovesLaterWritesSwapKeepingTheFormerAsPrevious) {
  const std::string hand_edited = "{ \"version\": \"1.0.0.1\",\r\n  \"note\": \"edited by hand\" }\r\n";
  store_.SetCurrent(L"1.0.0.0");
  EXPECT_EQ(OnDisk(), (Files{{L"current.json", kWritten1000}}));
  ExpectOutcome(store_, Returns(L"1.0.0.0"));

  store_.SetCurrent(L"1.0.0.1");
  EXPECT_EQ(OnDisk(), (Files{{L"current.json", kWritten1001}, {L"previous.json", kWritten1000}}));
  ExpectOutcome(store_, Returns(L"1.0.0.1"));

  test::WriteBytes(At(L"current.json"), hand_edited);
  store_.SetCurrent(L"1.0.0.2");
  EXPECT_EQ(OnDisk(), (Files{{L"current.json", R"({"version":"1.0.0.2"})"}, {L"previous.json", hand_edited}}));
  ExpectOutcome(store_, Returns(L"1.0.0.2"));
}

TEST_F(PointerFiles, WritesTheCompactDocumentByteForByte) {
  // 7B 22 76 65 72 73 69 6F 6E 22 3A 22 31 2E 32 2E 33 2E 34 22 7D
  const std::string k1234 = "\x7B\x22\x76\x65\x72\x73\x69\x6F\x6E\x22\x3A\x22\x31\x2E\x32\x2E\x33\x2E\x34\x22\x7D";
  ASSERT_EQ(k1234.size(), 21u);
  store_.SetCurrent(L"1.2.3.4");
  EXPECT_EQ(test::ReadBytes(At(L"current.json")), k1234);

  // The writer does not validate: a text that is no version still makes a valid document.
  const std::wstring odd = L"a\"b\\c\u0001 \u00e9";
  store_.SetCurrent(odd);
  const json::Value document = json::Parse(test::ReadBytes(At(L"current.json")));
  EXPECT_EQ(json::String(json::Get(document, "version")), odd);
}

TEST_F(PointerFiles, OverwritesALeftoverTemporaryFile) {
  for (const bool current_exists : {false, true}) {
    SCOPED_TRACE(current_exists ? "swap" : "first write");
    test::RemoveTree(store_.Root);
    if (current_exists) test::WriteBytes(At(L"current.json"), kWritten1000);
    test::WriteBytes(At(L"current.json.new"), std::string(100, '#'));
    store_.SetCurrent(L"1.0.0.1");
    Files expected{{L"current.json", kWritten1001}};
    if (current_exists) expected.emplace_back(L"previous.json", kWritten1000);
    EXPECT_EQ(OnDisk(), expected);
  }
}

TEST_F(PointerFiles, FailedWritesKeepTheCurrentPointer) {
  struct Case {
    const char* what;
    std::function<void(PointerFiles&)> setup;
    bool held;                // current.json held open by another process that lets others read and write
    std::vector<Kind> kinds;  // any of these
    Files after;
  };
  const Case kCases[] = {
      {"current.json is a folder",
       [](PointerFiles& f) { test::WriteBytes(f.At(L"current.json/keep.txt"), "kept"); },
       false,
       {Kind::IoError, Kind::AccessDenied},
       {{L"current.json/", ""}, {L"current.json/keep.txt", "kept"}, {L"current.json.new", kWritten1001}}},
      // "previous.json" is already the whole former document when the rename over "current.json" fails.
      {"current.json held open without delete sharing",
       [](PointerFiles& f) { test::WriteBytes(f.At(L"current.json"), kWritten1000); },
       true,
       {Kind::IoError, Kind::AccessDenied},
       {{L"current.json", kWritten1000}, {L"current.json.new", kWritten1001}, {L"previous.json", kWritten1000}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    test::RemoveTree(store_.Root);
    c.setup(*this);
    std::optional<test::HeldFile> held;
    if (c.held) held.emplace(At(L"current.json"), L"--share rw");
    const auto failure = test::FailureOf([&] { store_.SetCurrent(L"1.0.0.1"); });
    held.reset();
    ASSERT_TRUE(failure);
    EXPECT_NE(std::find(c.kinds.begin(), c.kinds.end(), failure->kind()), c.kinds.end()) << failure->what();
    EXPECT_EQ(OnDisk(), c.after);
  }
}

TEST_F(PointerFiles, WriteIntoAMissingStoreFolderFails) {
  const Store missing{dir_ / L"absent", std::nullopt};
  const auto failure = test::FailureOf([&] { missing.SetCurrent(L"1.0.0.0"); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind(), Kind::DirectoryNotFound);
  EXPECT_FALSE(test::Exists(missing.Root));
}

}  // namespace
}  // namespace quorvel
