#include <gtest/gtest.h>

#include "TestSupport.h"
#include "core/Failure.h"
#include "core/Release.h"
#include "core/Sha256.h"
#include "core/Text.h"

namespace quorvel {
namespace {

std::wstring Interop(std::wstring_view name) {
  return test::BinFile(L"interop\\" + std::wstring(name));
}

// Each item's path with its size and digest, short enough to read in a failure.
std::vector<std::pair<std::wstring, std::string>> Digests(const std::wstring& folder) {
  auto items = test::Snapshot(folder);
  for (auto& [name, bytes] : items) {
    bytes = std::to_string(bytes.size()) + " " + LowerHex(Sha256::Of(bytes));
  }
  return items;
}

TEST(ExtractInterop, ArchivesOfRealArchiversExtractToTheirTree) {
  const auto tree = Digests(Interop(L"tree"));
  ASSERT_GE(tree.size(), 10u);
  for (const wchar_t* archive : {L"zip-deflated.zip", L"zip-stored.zip", L"zip-zip64.zip", L"zip-stream.zip",
                                 L"python-deflated.zip", L"python-stored.zip", L"python-zip64.zip"}) {
    SCOPED_TRACE(WideToUtf8(archive));
    test::TempDir destination;
    try {
      Release::Extract(Interop(archive), destination.path());
    } catch (const Failure& failure) {
      ADD_FAILURE() << failure.what();
    }
    EXPECT_EQ(Digests(destination.path()), tree);
  }
}

TEST(ExtractInterop, SymbolicLinkStoredByZipIsRefused) {
  test::TempDir destination;
  try {
    Release::Extract(Interop(L"zip-symlink.zip"), destination.path());
    ADD_FAILURE() << "the link was extracted";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.message(), L"Unsafe archive entry.");
  }
  EXPECT_EQ(test::Snapshot(destination.path()), (decltype(test::Snapshot({})){{L"ok.txt", "fine"}}));
}

}  // namespace
}  // namespace quorvel
