#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "FailureOf.h"
#include "LoopbackServer.h"
#include "Program.h"
#include "Repair.h"
#include "Store.h"
#include "TestSupport.h"
#include "core/Failure.h"
#include "core/Text.h"
#include "os/Error.h"
#include "os/Http.h"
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

// A deadline far shorter than the launcher's, for answers that must outlast it or be cut by it.
constexpr DWORD kShortDeadlineMs = 2000;

TEST_F(Download, StoresExactlyTheSignedPackageFromItsSignedPath) {
  struct Case {
    const char* what;
    std::string answer;
    DWORD deadline_ms;  // 0: the launcher's own
  } const kCases[] = {
      {"with Content-Length", "", 0},
      {"without Content-Length", R"({"length": "none"})", 0},
      // The deadline ends at the headers: a body that takes longer, each part in time, still arrives.
      {"a body slower than the deadline", R"({"body_pause": 0.5})", kShortDeadlineMs},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const std::wstring target = dir / L"package.zip";
    const std::string package = FreshPackage(300000);
    const Release release = test::Serve(package, c.answer);
    // The base address's own path is not part of the request.
    const std::wstring base = test::ServerBase() + L"ignored/base/";
    if (c.deadline_ms == 0) {
      ASSERT_NO_THROW(DownloadFrom(base, release, target));
    } else {
      ASSERT_NO_THROW(DownloadFrom(base, release, target, c.deadline_ms));
    }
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
      // The server closes the connection early; WinHTTP reports the early end as the body's end.
      {"a body cut short after a correct Content-Length", R"({"length": "5000", "cut": 2000})", "", Kind::InvalidData,
       kMismatch, Left::Nothing},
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
  // Of the package's size, so that only the bytes tell an overwritten file from the one that was there.
  const std::string existing = FreshPackage(100);
  const Release release = test::Serve(FreshPackage(100));
  test::WriteBytes(target_, existing);
  // The system's own text for a file that exists: the failure is the creation's, not a later step's.
  test::ExpectFailure([&] { DownloadFrom(test::ServerBase(), release, target_); }, Kind::IoError,
                      os::SystemMessage(ERROR_FILE_EXISTS).c_str());
  EXPECT_EQ(test::ReadBytes(target_), existing);
  EXPECT_EQ(test::ListDir(dir_.path()), std::vector<std::wstring>{L"download-1.zip"});
}

// A loopback port that takes connections (the system completes them) but never answers on them.
class MuteListener {
 public:
  MuteListener() {
    WSADATA data;
    started_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof(address);
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), size) == 0 && ::listen(socket_, 8) == 0 &&
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size) == 0)
      port_ = ntohs(address.sin_port);
  }
  ~MuteListener() {
    if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
    if (started_) ::WSACleanup();
  }
  MuteListener(const MuteListener&) = delete;
  MuteListener& operator=(const MuteListener&) = delete;
  unsigned short port() const noexcept { return port_; }

 private:
  bool started_ = false;
  SOCKET socket_ = INVALID_SOCKET;
  unsigned short port_ = 0;
};

// A port on which nothing listens: listened on once, then closed.
unsigned short ClosedPort() {
  return MuteListener().port();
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

// Runs `action` on a thread of its own and gives back its failure, or nullopt in `ended` when it has
// not ended after `bound`; that thread is then left to the end of the test program.
struct Outcome {
  bool ended = false;
  std::optional<Failure> failure;
};
template <typename Action>
Outcome RunWithin(Action action, std::chrono::seconds bound) {
  auto task =
      std::make_shared<std::packaged_task<std::optional<Failure>()>>([action] { return test::FailureOf(action); });
  std::future<std::optional<Failure>> result = task->get_future();
  std::thread worker([task] { (*task)(); });
  if (result.wait_for(bound) != std::future_status::ready) {
    worker.detach();
    return {};
  }
  worker.join();
  return {true, result.get()};
}

TEST_F(Download, GivesUpAtTheDeadlineBeforeTheHeaders) {
  MuteListener mute;
  ASSERT_NE(mute.port(), 0);
  struct Case {
    const char* what;
    std::string answer;  // the loopback server's, when the request goes there
    bool mute;           // the request goes to a port that never answers
  } const kCases[] = {
      {"the server takes the request and never answers", R"({"silent": 1})", false},
      // Each part comes within the client's own time-out, so only the one deadline ends the wait.
      {"the headers come in parts and take longer than the deadline", R"({"header_pause": 0.5})", false},
      {"the connection is taken but TLS never answers", "", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const std::wstring target = dir / L"package.zip";
    const Release release = test::Serve(FreshPackage(5000), c.answer);
    const std::wstring server =
        c.mute ? L"https://localhost:" + std::to_wstring(mute.port()) + L"/" : test::ServerBase();
    const Outcome outcome =
        RunWithin([server, release, target] { DownloadFrom(server, release, target, kShortDeadlineMs); },
                  std::chrono::seconds(60));
    ASSERT_TRUE(outcome.ended) << "still waiting long after the deadline";
    ASSERT_TRUE(outcome.failure);
    EXPECT_EQ(WideToUtf8(KindName(outcome.failure->kind())), WideToUtf8(KindName(Kind::None)));
    EXPECT_EQ(outcome.failure->message(), os::HttpMessage(ERROR_WINHTTP_TIMEOUT));
    EXPECT_EQ(test::ListDir(dir.path()), std::vector<std::wstring>{});
    if (!c.mute) {
      EXPECT_EQ(test::RequestsFor(release).size(), 1u);
    }
  }
}

// The client's own time-outs, which Wine reports with the socket's code, read as the time-out too: in
// the wait for the headers as a failure without kind, in a wait for a part of the body as an IoError.
TEST(HttpsGet, ReportsItsOwnTimeOutsAsTheTimeOut) {
  constexpr DWORD kNoDeadlineMs = 600000;
  constexpr DWORD kClientTimeoutMs = 1000;
  struct Case {
    const char* what;
    std::string answer;
    Kind kind;
  } const kCases[] = {
      {"the headers never come", R"({"silent": 1})", Kind::None},
      {"a part of the body comes too late", R"({"body_pause": 3})", Kind::IoError},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const Release release = test::Serve(FreshPackage(5000), c.answer);
    test::ExpectFailure(
        [&] {
          os::HttpsGet response(test::ServerBase(), release.Url, kNoDeadlineMs, kClientTimeoutMs);
          std::vector<char> chunk(65536);
          while (response.Read(chunk.data(), chunk.size()) != 0) {
          }
        },
        c.kind, os::HttpMessage(ERROR_WINHTTP_TIMEOUT).c_str());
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
