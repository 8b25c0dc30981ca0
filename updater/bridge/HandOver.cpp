#include "HandOver.h"

#include "Handles.h"
#include "OstmereUpdateLaunch.h"
#include "PathChecks.h"

namespace bridge {
namespace {

constexpr DWORD kHostPathBufferUnits = 32768;
constexpr const wchar_t* kLauncherNames[] = {L"Quorvel.exe", L"Ostmere Field.exe"};
static_assert(sizeof(STARTUPINFOW) == 104);

double UpdateApply(const char* package_text, const char* manifest_text) {
  // Both are converted before either is tested.
  const std::wstring package = normalize_absolute_path(utf8_to_wide(package_text));
  const std::wstring manifest = normalize_absolute_path(utf8_to_wide(manifest_text));
  if (package.empty() || manifest.empty()) return 0.0;
  if (!is_accepted_input_file(package) || !is_accepted_input_file(manifest)) return 0.0;

  // The host process's executable, not this library's file: the launcher lies beside the game.
  std::wstring host(kHostPathBufferUnits, L'\0');
  const DWORD host_length = ::GetModuleFileNameW(nullptr, host.data(), kHostPathBufferUnits);
  if (host_length == 0 || host_length >= kHostPathBufferUnits) return 0.0;
  host.resize(host_length);
  const std::size_t cut = host.rfind(L'\\');
  if (cut == std::wstring::npos) return 0.0;
  const std::wstring folder = host.substr(0, cut + 1);

  std::wstring launcher;
  for (const wchar_t* name : kLauncherNames) {
    if (path_chain_is_plain(folder + name, false)) {
      launcher = folder + name;
      break;
    }
  }
  if (launcher.empty()) return 0.0;

  std::wstring command_line = apply_command_line(launcher, package, manifest, ::GetCurrentProcessId());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(launcher.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                        &startup, &started)) {
    return 0.0;
  }
  // Nothing watches the launcher: both handles close on return, the thread's first.
  const KernelHandle process(started.hProcess);
  const KernelHandle thread(started.hThread);
  return 1.0;
}

}  // namespace

std::wstring quote_argument(std::wstring_view text) {
  std::wstring quoted(1, L'"');
  std::size_t backslashes = 0;
  for (const wchar_t c : text) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    quoted.push_back(c);
    backslashes = 0;
  }
  quoted.append(2 * backslashes, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

std::wstring apply_command_line(const std::wstring& launcher, const std::wstring& package, const std::wstring& manifest,
                                DWORD process_id) {
  return quote_argument(launcher) + L" --apply --package " + quote_argument(package) + L" --manifest " +
         quote_argument(manifest) + L" --wait-pid " + std::to_wstring(process_id);
}

}  // namespace bridge

extern "C" double om_update_apply(const char* package, const char* manifest) noexcept {
  try {
    return bridge::UpdateApply(package, manifest);
  } catch (...) {
    return 0.0;
  }
}
