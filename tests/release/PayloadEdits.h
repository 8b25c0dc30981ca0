#pragma once
// A payload that passes every rule, and the edits that the tables of cases make to it.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quorvel::test {

inline const std::string kPackageHash = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
inline const std::string kGameHash = std::string(64, 'e');
inline const std::string kDataHash = std::string(64, 'd');

// The signed file list of ValidPayload(): the game and a data file.
inline std::string ValidFileList() {
  return "\"files\":[[\"OstmereField.exe\",\"" + kGameHash + "\",10],[\"data/kob.win\",\"" + kDataHash + "\",0]]";
}

// Package 1234 bytes, version 1.2.3.4, the game's arguments and ValidFileList().
inline std::string ValidPayload() {
  return "{\"package\":{\"sha256\":\"" + kPackageHash + "\",\"url\":\"/downloads/client/releases/" + kPackageHash +
         ".zip\",\"bytes\":1234},\"version\":\"1.2.3.4\",\"executable\":\"OstmereField.exe\","
         "\"arguments\":\"-game kob.win\"," +
         ValidFileList() + "}";
}

using Edits = std::vector<std::pair<std::string, std::string>>;

// `text` with every occurrence of each edit's first text replaced by its second, edit by edit; a test
// fails when an edit finds nothing to replace.
inline std::string Edited(std::string text, const Edits& edits) {
  for (const auto& [from, to] : edits) {
    std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << "nothing to edit: " << from;
    for (; at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace quorvel::test
