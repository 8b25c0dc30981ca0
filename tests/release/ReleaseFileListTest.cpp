#include <gtest/gtest.h>

#include "FailureOf.h"
#include "Messages.h"
#include "PayloadEdits.h"
#include "TestSigner.h"
#include "core/Release.h"

namespace quorvel {
namespace {

// A signed document whose "files" value is `list`, with $G and $D standing for two valid hashes.
std::string WithFiles(const std::string& list) {
  test::Edits hashes;
  for (const auto& [token, hash] : {std::pair{"$G", test::kGameHash}, std::pair{"$D", test::kDataHash}}) {
    if (list.find(token) != std::string::npos) hashes.emplace_back(token, hash);
  }
  const std::string files = test::Edited(list, hashes);
  return test::Sign(test::Edited(test::ValidPayload(), {{test::ValidFileList(), "\"files\":" + files}})).Text();
}

std::vector<std::wstring> Names(const Release& release) {
  std::vector<std::wstring> names;
  for (const auto& [name, entry] : *release.Files) names.push_back(name);
  return names;
}

TEST(ReleaseFileList, KeepsTheSignedOrderAndFindsNamesIgnoringCase) {
  struct Case {
    const char* what;
    std::string list;
    std::vector<std::wstring> names;
    const wchar_t* lookup;  // found ignoring case
  } const kCases[] = {
      {"the game alone", "[[\"OstmereField.exe\",\"$G\",10]]", {L"OstmereField.exe"}, L"ostmerefield.exe"},
      {"signed order, not sorted",
       "[[\"z.txt\",\"$D\",1],[\"OstmereField.exe\",\"$G\",2],[\"a/b.txt\",\"$D\",3]]",
       {L"z.txt", L"OstmereField.exe", L"a/b.txt"},
       L"A/B.TXT"},
      {"the game in other letter case",
       "[[\"OSTMEREFIELD.EXE\",\"$G\",1]]",
       {L"OSTMEREFIELD.EXE"},
       L"OstmereField.exe"},
      {"elements after the third ignored",
       "[[\"OstmereField.exe\",\"$G\",1,\"x\",{\"y\":[]}]]",
       {L"OstmereField.exe"},
       L"OstmereField.exe"},
      {"names beyond ASCII",
       "[[\"OstmereField.exe\",\"$G\",1],[\"d\\u00e9j\\u00e0/\\u4e2d.txt\",\"$D\",2]]",
       {L"OstmereField.exe", L"d\u00E9j\u00E0/\u4E2D.txt"},
       L"D\u00C9J\u00C0/\u4E2D.TXT"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const Release release = Release::Parse(WithFiles(c.list));
    ASSERT_TRUE(release.Files);
    EXPECT_EQ(Names(release), c.names);
    EXPECT_TRUE(release.Files->Contains(c.lookup));
  }
}

TEST(ReleaseFileList, TakesSizesFromZeroWithoutUpperLimit) {
  const Release release =
      Release::Parse(WithFiles("[[\"OstmereField.exe\",\"$G\",0],[\"big.pak\",\"$D\",9223372036854775807]]"));
  EXPECT_EQ(*release.Files->Find(L"OstmereField.exe"), (FileEntry{Utf8ToWide(test::kGameHash), 0}));
  EXPECT_EQ(*release.Files->Find(L"big.pak"), (FileEntry{Utf8ToWide(test::kDataHash), INT64_MAX}));
}

TEST(ReleaseFileList, RefusesEntriesThatBreakARule) {
  struct Case {
    const char* what;
    std::string list;
    Kind kind;
    const wchar_t* message;
  } const kCases[] = {
      {"empty list", "[]", Kind::InvalidData, test::kNoGameExecutable},
      {"no game", "[[\"data/kob.win\",\"$D\",1]]", Kind::InvalidData, test::kNoGameExecutable},
      {"the game only in a subfolder", "[[\"bin/OstmereField.exe\",\"$G\",1]]", Kind::InvalidData,
       test::kNoGameExecutable},
      {"list null", "null", Kind::WrongType, test::kArrayNotNull},
      {"list an object", "{}", Kind::WrongType, test::kArrayNotObject},
      {"entry a string", "[\"OstmereField.exe\"]", Kind::WrongType, test::kArrayNotString},
      {"entry null", "[null]", Kind::WrongType, test::kArrayNotNull},
      {"two elements", "[[\"OstmereField.exe\",\"$G\"]]", Kind::None, test::kIndexOutOfRange},
      {"no elements", "[[]]", Kind::None, test::kIndexOutOfRange},
      {"one element of the wrong type", "[[1]]", Kind::None, test::kIndexOutOfRange},
      {"name a number", "[[7,\"$G\",1]]", Kind::WrongType, test::kStringNotNumber},
      {"name null", "[[null,\"$G\",1]]", Kind::WrongType, test::kStringNotNull},
      {"hash null", "[[\"OstmereField.exe\",null,1]]", Kind::WrongType, test::kStringNotNull},
      {"hash in upper case", "[[\"OstmereField.exe\",\"" + std::string(64, 'E') + "\",1]]", Kind::InvalidData,
       test::kInvalidFileList},
      {"hash of 63 digits", "[[\"OstmereField.exe\",\"" + std::string(63, 'e') + "\",1]]", Kind::InvalidData,
       test::kInvalidFileList},
      {"size negative", "[[\"OstmereField.exe\",\"$G\",-1]]", Kind::InvalidData, test::kInvalidFileList},
      {"size 1.5", "[[\"OstmereField.exe\",\"$G\",1.5]]", Kind::FormatError, test::kNotInteger},
      {"size 1e2", "[[\"OstmereField.exe\",\"$G\",1e2]]", Kind::FormatError, test::kNotInteger},
      {"size beyond a double", "[[\"OstmereField.exe\",\"$G\",1e999]]", Kind::FormatError, test::kNotInteger},
      {"size a string", "[[\"OstmereField.exe\",\"$G\",\"10\"]]", Kind::WrongType, test::kNumberNotString},
      {"size null", "[[\"OstmereField.exe\",\"$G\",null]]", Kind::WrongType, test::kNumberNotNull},
      {"name with a parent segment", "[[\"../OstmereField.exe\",\"$G\",1]]", Kind::InvalidData, test::kInvalidFileList},
      {"name with a backslash", "[[\"OstmereField.exe\",\"$G\",1],[\"a\\\\b\",\"$D\",1]]", Kind::InvalidData,
       test::kInvalidFileList},
      {"name with a drive", "[[\"C:OstmereField.exe\",\"$G\",1]]", Kind::InvalidData, test::kInvalidFileList},
      {"name empty", "[[\"OstmereField.exe\",\"$G\",1],[\"\",\"$D\",1]]", Kind::InvalidData, test::kInvalidFileList},
      {"name ending in a slash", "[[\"OstmereField.exe\",\"$G\",1],[\"data/\",\"$D\",1]]", Kind::InvalidData,
       test::kInvalidFileList},
      {"the game twice", "[[\"OstmereField.exe\",\"$G\",1],[\"ostmerefield.EXE\",\"$G\",1]]", Kind::InvalidData,
       test::kInvalidFileList},
      {"names equal ignoring case", "[[\"OstmereField.exe\",\"$G\",1],[\"Data/x\",\"$D\",1],[\"data/X\",\"$D\",2]]",
       Kind::InvalidData, test::kInvalidFileList},
      {"a later entry bad", "[[\"OstmereField.exe\",\"$G\",1],[\"x\",\"$D\",-1]]", Kind::InvalidData,
       test::kInvalidFileList},
      // All three elements are read before any test, and the tests run name, hash, size, repetition.
      {"name null, size a string", "[[null,\"$G\",\"10\"]]", Kind::WrongType, test::kNumberNotString},
      {"unsafe name, hash null", "[[\"a/../b\",null,1]]", Kind::InvalidData, test::kInvalidFileList},
      {"name null, hash invalid", "[[null,\"x\",-1]]", Kind::WrongType, test::kStringNotNull},
      {"hash null, size negative", "[[\"OstmereField.exe\",null,-1]]", Kind::WrongType, test::kStringNotNull},
      {"a repeated name with a null hash", "[[\"OstmereField.exe\",\"$G\",1],[\"OSTMEREFIELD.exe\",null,1]]",
       Kind::WrongType, test::kStringNotNull},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string document = WithFiles(c.list);
    test::ExpectFailure([&] { Release::Parse(document); }, c.kind, c.message);
  }
}

}  // namespace
}  // namespace quorvel
