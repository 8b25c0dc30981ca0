#pragma once
// Test helpers: run an action and give back the Failure it threw, or expect one of a kind and, where
// the text is our own, of an exact message.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "core/Failure.h"
#include "core/Text.h"

namespace quorvel::test {

template <typename Action>
std::optional<Failure> FailureOf(Action&& action) {
  try {
    std::forward<Action>(action)();
  } catch (const Failure& failure) {
    return failure;
  }
  return std::nullopt;
}

// `message` null: the text is a library's or the system's, and only the kind is compared.
template <typename Action>
void ExpectFailure(Action&& action, Kind kind, const wchar_t* message) {
  const std::optional<Failure> failure = FailureOf(std::forward<Action>(action));
  ASSERT_TRUE(failure) << "expected a failure of kind " << WideToUtf8(KindName(kind));
  EXPECT_EQ(WideToUtf8(KindName(failure->kind())), WideToUtf8(KindName(kind))) << failure->what();
  if (message) {
    EXPECT_EQ(failure->message(), message);
  } else {
    EXPECT_FALSE(failure->message().empty());
  }
}

}  // namespace quorvel::test
