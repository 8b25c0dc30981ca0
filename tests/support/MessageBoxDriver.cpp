#include "MessageBoxDriver.h"

#include <thread>

namespace quorvel::test {
namespace {

constexpr int kMessageTextId = 0xFFFF;  // the static control that holds a message box's text
// The static control that shows its icon: 0x14 on Windows, stc1 (0x440) in Wine's user32.
constexpr int kIconIds[] = {0x14, 0x440};

struct Search {
  DWORD process_id;
  HWND found = nullptr;
};

BOOL CALLBACK FindDialog(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<Search*>(param);
  wchar_t cls[64];
  if (!::GetClassNameW(window, cls, 64) || std::wstring(cls) != L"#32770" || !::IsWindowVisible(window)) return TRUE;
  DWORD owner = 0;
  ::GetWindowThreadProcessId(window, &owner);
  if (search->process_id && owner != search->process_id) return TRUE;
  search->found = window;
  return FALSE;
}

std::wstring TextOf(HWND window) {
  wchar_t buffer[8192];
  const int n = ::GetWindowTextW(window, buffer, 8192);
  return std::wstring(buffer, n > 0 ? n : 0);
}

BOOL CALLBACK CollectButtons(HWND child, LPARAM param) {
  wchar_t cls[64];
  if (::GetClassNameW(child, cls, 64) && _wcsicmp(cls, L"Button") == 0 && ::IsWindowVisible(child))
    reinterpret_cast<std::vector<std::wstring>*>(param)->push_back(TextOf(child));
  return TRUE;
}

BoxIcon IconOf(HWND dialog) {
  HICON icon = nullptr;
  for (int id : kIconIds) {
    if (HWND control = ::GetDlgItem(dialog, id)) icon = reinterpret_cast<HICON>(::SendMessageW(control, STM_GETICON, 0, 0));
    if (icon) break;
  }
  if (!icon) return BoxIcon::None;
  const struct {
    LPCWSTR id;
    BoxIcon kind;
  } kIcons[] = {{IDI_HAND, BoxIcon::Error},
                {IDI_QUESTION, BoxIcon::Question},
                {IDI_EXCLAMATION, BoxIcon::Warning},
                {IDI_ASTERISK, BoxIcon::Information}};
  for (const auto& known : kIcons) {
    if (::LoadIconW(nullptr, known.id) == icon) return known.kind;
  }
  return BoxIcon::Unknown;
}

}  // namespace

HWND FindBox(std::chrono::milliseconds timeout, DWORD process_id) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    Search search{process_id};
    ::EnumWindows(FindDialog, reinterpret_cast<LPARAM>(&search));
    if (search.found) return search.found;
    if (std::chrono::steady_clock::now() > deadline) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::optional<BoxSeen> AnswerBox(int button, std::chrono::milliseconds timeout, DWORD process_id) {
  HWND dialog = FindBox(timeout, process_id);
  if (!dialog) return std::nullopt;
  BoxSeen seen;
  seen.caption = TextOf(dialog);
  wchar_t text[8192];
  const UINT n = ::GetDlgItemTextW(dialog, kMessageTextId, text, 8192);
  seen.text.assign(text, n);
  ::EnumChildWindows(dialog, CollectButtons, reinterpret_cast<LPARAM>(&seen.buttons));
  seen.icon = IconOf(dialog);
  ::SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
  return seen;
}

const wchar_t* IconName(BoxIcon icon) {
  switch (icon) {
    case BoxIcon::Error: return L"error";
    case BoxIcon::Question: return L"question";
    case BoxIcon::Warning: return L"warning";
    case BoxIcon::Information: return L"information";
    case BoxIcon::Unknown: return L"unidentified";
    case BoxIcon::None: break;
  }
  return L"none";
}

}  // namespace quorvel::test
