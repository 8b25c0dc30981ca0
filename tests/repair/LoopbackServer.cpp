#include "LoopbackServer.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <wincrypt.h>

#include <sstream>
#include <stdexcept>

#include "TestSupport.h"
#include "core/Sha256.h"
#include "core/Text.h"

namespace quorvel::test {
namespace {

std::wstring ServerFolder() {
  std::wstring folder = L"Z:" + Utf8ToWide(REPAIR_SERVER_FOLDER);
  for (wchar_t& c : folder)
    if (c == L'/') c = L'\\';
  return folder;
}

std::wstring Served(const std::wstring& name) { return Join(ServerFolder(), L"www\\" + name); }

std::string ReadServerFile(const wchar_t* name) {
  try {
    return ReadBytes(Join(ServerFolder(), name));
  } catch (const std::exception&) {
    throw std::runtime_error("the loopback HTTPS server is not running; run these tests through ctest");
  }
}

class TrustTestCa : public testing::Environment {
 public:
  void SetUp() override {
    const std::string der = ReadServerFile(L"ca.der");
    if (!::CertAddEncodedCertificateToSystemStoreW(L"Root", reinterpret_cast<const BYTE*>(der.data()),
                                                   static_cast<DWORD>(der.size())))
      throw std::runtime_error("cannot trust the test CA");
  }
};

const testing::Environment* const kTrust = testing::AddGlobalTestEnvironment(new TrustTestCa);

}  // namespace

std::wstring ServerBase() { return L"https://localhost:" + Utf8ToWide(ReadServerFile(L"port")) + L"/"; }

Release Describe(const std::string& package) {
  Release release;
  release.Sha256 = Widen(LowerHex(Sha256::Of(package)));
  release.Bytes = static_cast<std::int64_t>(package.size());
  release.Url = L"/downloads/client/releases/" + release.Sha256 + L".zip";
  return release;
}

void ServeAs(const Release& release, const std::string& bytes, const std::string& answer) {
  const std::wstring name = release.Sha256 + L".zip";
  WriteBytes(Served(name), bytes);
  if (!answer.empty()) WriteBytes(Served(name + L".json"), answer);
}

Release Serve(const std::string& package, const std::string& answer) {
  Release release = Describe(package);
  ServeAs(release, package, answer);
  return release;
}

std::vector<std::string> RequestsFor(const Release& release) {
  const std::wstring log = Served(release.Sha256 + L".zip.requests");
  std::vector<std::string> lines;
  if (!Exists(log)) return lines;
  std::istringstream text(ReadBytes(log));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

}  // namespace quorvel::test
