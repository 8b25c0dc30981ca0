#pragma once
// Shared by the tests of this folder: the dialogs answered through the seam, the apply command line
// as the bridge writes it, the wait for a started game to end, and the texts that the launcher shows for a refused
// hand-over or link.
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "Program.h"
#include "Store.h"

namespace quorvel::test {

// Records the text of every box and question and answers each question with `answer`, for its lifetime.
class Dialogs {
 public:
  explicit Dialogs(bool answer = false) {
    Program::ShowError = [this](const std::wstring& text) { shown.push_back(text); };
    Program::Confirm = [this, answer](const std::wstring& text, const std::wstring&) {
      shown.push_back(text);
      return answer;
    };
  }
  ~Dialogs() {
    Program::ShowError = saved_error_;
    Program::Confirm = saved_confirm_;
  }
  Dialogs(const Dialogs&) = delete;
  Dialogs& operator=(const Dialogs&) = delete;

  std::vector<std::wstring> shown;

 private:
  std::function<void(const std::wstring&)> saved_error_ = Program::ShowError;
  std::function<bool(const std::wstring&, const std::wstring&)> saved_confirm_ = Program::Confirm;
};

inline std::vector<std::wstring> ApplyCommand(const std::wstring& package, const std::wstring& manifest,
                                              DWORD wait_pid = ::GetCurrentProcessId()) {
  return {L"--apply", L"--package", package, L"--manifest", manifest, L"--wait-pid", std::to_wstring(wait_pid)};
}

inline std::wstring HandOverBox(const std::wstring& message) {
  return L"The update could not be installed:\n\n" + message + L"\n\nYour current version will start instead.";
}

inline std::wstring LinkRefusal(const std::wstring& link) {
  return L"Links are not allowed in game folders: " + link;
}

}  // namespace quorvel::test
