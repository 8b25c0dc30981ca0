// Answers the next message box as a person would and prints what it showed:
//   boxdriver.exe ok|cancel [timeout-seconds]
// Exit code 0 when a box was answered, 2 when none came in time.
#include <windows.h>

#include <cstdio>
#include <string>

#include "MessageBoxDriver.h"

int wmain(int argc, wchar_t** argv) {
  const int button = argc > 1 && std::wstring(argv[1]) == L"cancel" ? IDCANCEL : IDOK;
  const int seconds = argc > 2 ? _wtoi(argv[2]) : 60;
  auto seen = quorvel::test::AnswerBox(button, std::chrono::seconds(seconds));
  if (!seen) {
    std::fputs("boxdriver: no message box appeared\n", stdout);
    return 2;
  }
  std::string buttons;
  for (const auto& b : seen->buttons) buttons += (buttons.empty() ? "" : ", ") + std::string(b.begin(), b.end());
  auto utf8 = [](const std::wstring& w) {
    std::string s(::WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, s.data(), static_cast<int>(s.size()), nullptr, nullptr);
    if (!s.empty()) s.pop_back();
    return s;
  };
  std::printf("+-- message box \"%s\" (%ls icon; buttons: %s)\n", utf8(seen->caption).c_str(),
              quorvel::test::IconName(seen->icon), buttons.c_str());
  std::string text = utf8(seen->text);
  std::string line;
  for (char c : text + "\n") {
    if (c == '\n') {
      std::printf("| %s\n", line.c_str());
      line.clear();
    } else {
      line.push_back(c);
    }
  }
  std::printf("+-- pressed %s\n", button == IDOK ? "OK" : "Cancel");
  std::fflush(stdout);
  return 0;
}
