#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>

#include <optional>
#include <string>

#include "FailureOf.h"
#include "LoopbackServer.h"
#include "Program.h"
#include "Repair.h"
#include "Store.h"
#include "TestSupport.h"
#include "core/Failure.h"
#include "core/Text.h"
#include "os/TemporarySuffix.h"

namespace quorvel {
namespace {

constexpr wchar_t kMismatch[] = L"The update package does not match the signed release.";

// Bytes that no other test and no earlier run serves, so each case has its own request log.
std::string FreshPackage(std::size_t size) {
  std::string bytes = WideToUtf8(os::TemporarySuffix());
  bytes.resize(size, 'p');
  return bytes;
}

class Download : public testing::Test {
 protected:
  test::TempDir dir_;
  std::wstring target_ = dir_ / L"download-1.zip";
};

TEST_F(Download, StoresExactlyTheSignedPackageFromItsSignedPath) {
  struct Case {
    const char* what;
    std::string answer;
  } const kCases[] = {
      {"with Content-Length", ""},
      {"without Content-Length", R"({"length": "none"})"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const std::wstring target = dir / L"package.zip";
    const std::string package = FreshPackage(300000);
    const Release release = test::Serve(package, c.answer);
    // The base address's own path is not part of the request.
    ASSERT_NO_THROW(DownloadFrom(test::ServerBase() + L"ignored/base/", release, target));
    EXPECT_EQ(test::ReadBytes(target), package);
    EXPECT_EQ(test::RequestsFor(release),
              std::vector<std::string>{"GET /downloads/client/releases/" + WideToUtf8(release.Sha256) + ".zip"});
  }
}

TEST_F(Download, RefusesAnswersThatDoNotCarryTheSignedPackage) {
  enum class Left { Nothing, Partial };
  const std::string other = FreshPackage(5000);
  struct Case {
    const char* what;
    std::string answer;
    std::string served;  // empty: the package itself
    Kind kind;
    const wchar_t* message;  // null: the HTTP client's own text
    Left left;
  } const kCases[] = {
      {"Content-Length one byte larger", R"({"length": "5001"})", "", Kind::InvalidData,
       L"Download size does not match the signed release.", Left::Nothing},
      {"Content-Length one byte smaller", R"({"length": "4999"})", "", Kind::InvalidData,
       L"Download size does not match the signed release.", Left::Nothing},
      {"a body one byte larger", R"({"length": "none", "extra": 1})", "", Kind::InvalidData,
       L"Download exceeds the signed size.", Left::Partial},
      {"a body that ends short", R"({"length": "none", "cut": 1})", "", Kind::InvalidData, kMismatch, Left::Nothing},
      {"other bytes of the signed size", "", other, Kind::InvalidData, kMismatch, Left::Nothing},
      {"a redirection", R"({"status": 302, "location": "/downloads/client/releases/elsewhere.zip"})", "", Kind::None,
       L"The update server answered 302 Found.", Left::Nothing},
      {"a missing package", R"({"status": 404})", "", Kind::None, L"The update server answered 404 Not Found.",
       Left::Nothing},
      {"a server failure", R"({"status": 503})", "", Kind::None,
       L"The update server answered 503 Service Unavailable.", Left::Nothing},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const std::wstring target = dir / L"package.zip";
    const std::string package = FreshPackage(5000);
    const Release release = test::Describe(package);
    test::ServeAs(release, c.served.empty() ? package : c.served, c.answer);
    test::ExpectFailure([&] { DownloadFrom(test::ServerBase(), release, target); }, c.kind, c.message);
    EXPECT_EQ(test::RequestsFor(release).size(), 1u) << "a redirection is never followed";
    if (c.left == Left::Nothing) {
      EXPECT_EQ(test::ListDir(dir.path()), std::vector<std::wstring>{});
    } else {
      // The chunk that went past the signed size is not written.
      ASSERT_TRUE(test::Exists(target));
      EXPECT_LE(test::ReadBytes(target).size(), package.size());
      EXPECT_EQ(test::ReadBytes(target), package.substr(0, test::ReadBytes(target).size()));
    }
  }
}

TEST_F(Download, NeverReplacesAnExistingFile) {
  const Release release = test::Serve(FreshPackage(100));
  test::WriteBytes(target_, "already here");
  test::ExpectFailure([&] { DownloadFrom(test::ServerBase(), release, target_); }, Kind::IoError, nullptr);
  EXPECT_EQ(test::ReadBytes(target_), "already here");
}

// A port on which nothing listens: bound once, then closed.
unsigned short ClosedPort() {
  WSADATA data;
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return 0;
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int size = sizeof(address);
  unsigned short port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) == 0)
    port = ntohs(address.sin_port);
  ::closesocket(s);
  ::WSACleanup();
  return port;
}

TEST_F(Download, RefusedRequestsFailWithoutKindAndCreateNothing) {
  const Release release = test::Serve(FreshPackage(100));
  std::wstring ip_base = test::ServerBase();
  ip_base.replace(ip_base.find(L"localhost"), 9, L"127.0.0.1");
  struct Case {
    const char* what;
    std::wstring server;
  } const kCases[] = {
      {"nothing listens", L"https://localhost:" + std::to_wstring(ClosedPort()) + L"/"},
      {"the certificate does not name the host", ip_base},
      {"plain HTTP is not an update server", L"http://localhost:1/"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    test::ExpectFailure([&] { DownloadFrom(c.server, release, target_); }, Kind::None, nullptr);
    EXPECT_FALSE(test::Exists(target_));
  }
}

TEST_F(Download, GoesToTheBuiltInUpdateServer) {
  // Only a build whose server name cannot resolve is asked here; a real server is never contacted by tests.
  if (Program::Server != L"https://quorvel.invalid/") GTEST_SKIP() << "built with a real update server";
  const Release release = test::Describe(FreshPackage(100));
  test::ExpectFailure([&] { Store::Download(release, target_); }, Kind::None, nullptr);
  EXPECT_FALSE(test::Exists(target_));
}

}  // namespace
}  // namespace quorvel
