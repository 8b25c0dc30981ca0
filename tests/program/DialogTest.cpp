#include <gtest/gtest.h>

#include <future>

#include "MessageBoxDriver.h"
#include "Program.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

TEST(Dialogs, ErrorBoxHasCaptionOkButtonAndErrorIcon) {
  auto shown = std::async(std::launch::async, [] { Program::ShowError(L"Something failed.\n\nSecond line."); });
  const auto seen = test::AnswerBox(IDOK, 20s, ::GetCurrentProcessId());
  ASSERT_TRUE(seen);
  ASSERT_EQ(shown.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(seen->caption, L"Quorvel");
  EXPECT_EQ(seen->text, L"Something failed.\n\nSecond line.");
  EXPECT_EQ(seen->buttons, std::vector<std::wstring>{L"OK"});
  EXPECT_EQ(seen->icon, test::BoxIcon::Error);
}

TEST(Dialogs, QuestionBoxMeansYesOnlyForOk) {
  struct Case {
    int press;
    bool expected;
  } const kCases[] = {{IDOK, true}, {IDCANCEL, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.press);
    auto answer = std::async(std::launch::async, [] { return Program::Confirm(L"Repair now?", L"Repair"); });
    const auto seen = test::AnswerBox(c.press, 20s, ::GetCurrentProcessId());
    ASSERT_TRUE(seen);
    ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(answer.get(), c.expected);
    EXPECT_EQ(seen->caption, L"Repair");
    EXPECT_EQ(seen->text, L"Repair now?");
    EXPECT_EQ(seen->buttons, (std::vector<std::wstring>{L"OK", L"Cancel"}));
    EXPECT_EQ(seen->icon, test::BoxIcon::Question);
  }
}

TEST(Dialogs, QuestionBoxClosedWithoutChoosingMeansNo) {
  auto answer = std::async(std::launch::async, [] { return Program::Confirm(L"Repair now?", L"Repair"); });
  HWND box = test::FindBox(20s, ::GetCurrentProcessId());
  ASSERT_TRUE(box);
  ::PostMessageW(box, WM_CLOSE, 0, 0);
  ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);
  EXPECT_FALSE(answer.get());
}

}  // namespace
}  // namespace quorvel
