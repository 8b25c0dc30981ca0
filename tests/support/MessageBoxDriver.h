#pragma once
// Reads a message box the way a person would and presses one of its buttons: FindWindowW on the
// dialog class, GetDlgItemTextW for the text, WM_COMMAND for the button.
#include <windows.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::test {

// Wine keeps icon handles per process: a box of another process shows an icon of unknown kind.
enum class BoxIcon { None, Error, Question, Warning, Information, Unknown };

struct BoxSeen {
  std::wstring caption;
  std::wstring text;
  std::vector<std::wstring> buttons;  // as the box labels them ("OK", "Cancel", "&Yes")
  BoxIcon icon = BoxIcon::None;
};

// Waits for a top-level dialog box whose owner process is `process_id` (any process when 0),
// reads it, then presses `button` (IDOK, IDCANCEL, ...). nullopt when none came in time.
std::optional<BoxSeen> AnswerBox(int button, std::chrono::milliseconds timeout, DWORD process_id = 0);

// The first such box, or nullptr when none came in time.
HWND FindBox(std::chrono::milliseconds timeout, DWORD process_id = 0);

const wchar_t* IconName(BoxIcon icon);

}  // namespace quorvel::test
