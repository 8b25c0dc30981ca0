#include "ApplyArgs.h"

#include <functional>

#include "Store.h"
#include "core/Failure.h"
#include "core/ProcessId.h"

namespace quorvel {

ApplyArgs ApplyArgs::Parse(const std::vector<std::wstring>& args) {
  std::optional<std::int32_t> pid;
  if (args.size() == 7 && args[1] == L"--package" && args[3] == L"--manifest" && args[5] == L"--wait-pid")
    pid = ParseProcessId(args[6]);
  if (!pid) Fail(Kind::InvalidData, L"Invalid update arguments.");
  ApplyArgs result;
  result.Package = Store::PrivateFile(args[2]);
  result.Manifest = Store::PrivateFile(args[4]);
  result.WaitPid = *pid;
  return result;
}

std::wstring ApplyArgs::PrintMembers() const {
  return L"Package = " + Package + L", Manifest = " + Manifest + L", WaitPid = " + std::to_wstring(WaitPid);
}

std::wstring ApplyArgs::ToString() const { return L"ApplyArgs { " + PrintMembers() + L" }"; }

std::size_t ApplyArgs::GetHashCode() const noexcept {
  std::size_t h = std::hash<std::string_view>{}("ApplyArgs");
  for (std::size_t part : {std::hash<std::wstring>{}(Package), std::hash<std::wstring>{}(Manifest),
                           std::hash<std::int32_t>{}(WaitPid)})
    h = h * 31 + part;
  return h;
}

}  // namespace quorvel
