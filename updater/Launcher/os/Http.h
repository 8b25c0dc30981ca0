#pragma once
// One HTTPS GET through WinHTTP, waited for on the calling thread: redirects are never followed and
// the certificate is always checked against the system's trust. Failures of the request, the
// connection, TLS and the time-out throw Failure without kind carrying the HTTP client's text; a
// failure while reading the body throws an IoError. WinHTTP runs in its asynchronous mode so that
// the calling thread keeps the deadline itself: WinHTTP may go on reporting on a closed request, and
// those reports find nothing of a HttpsGet that is gone.
#include <windows.h>

#include <winhttp.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/Failure.h"
#include "os/Handle.h"

namespace quorvel::os {

struct InternetTraits {  // WinHttpOpen, WinHttpConnect, WinHttpOpenRequest
  using pointer = HINTERNET;
  static pointer Invalid() noexcept { return nullptr; }
  static void Close(pointer h) noexcept { ::WinHttpCloseHandle(h); }
};
using UniqueInternet = UniqueHandle<InternetTraits>;

class HttpsGet {
 public:
  // Sends the GET of `path` (an absolute path, no query) to the scheme, host and port of `base` and
  // returns once the response headers have arrived. `deadline_ms` is one deadline from the start to
  // the headers, kept whatever the client's own waits do; once it passes, the request is closed and
  // the client's time-out text is thrown. `timeout_ms` is each of the client's own time-outs: the
  // only bound of each wait for a part of the body.
  HttpsGet(const std::wstring& base, const std::wstring& path, DWORD deadline_ms, DWORD timeout_ms);
  HttpsGet(const HttpsGet&) = delete;
  HttpsGet& operator=(const HttpsGet&) = delete;

  DWORD Status() const;
  // The response's "HTTP/1.1 302 Found" line, for a failure's message.
  std::wstring StatusLine() const;
  // The Content-Length header as sent, or nullopt when the response has none.
  std::optional<std::wstring> ContentLength() const;
  // Up to `size` bytes of the body; 0 at its end.
  std::size_t Read(void* buffer, std::size_t size);

 private:
  // Where WinHTTP's reports for this request arrive while the object lives (see Http.cpp).
  class Completions {
   public:
    Completions();
    ~Completions();
    Completions(const Completions&) = delete;
    Completions& operator=(const Completions&) = delete;
    DWORD_PTR id() const noexcept { return id_; }
    HANDLE event() const noexcept { return event_.get(); }

   private:
    UniqueHandleNull event_;
    DWORD_PTR id_ = 0;
  };

  // Waits for the pending call's report until `deadline` (a GetTickCount64 time; none: for ever) and
  // gives back the length it carries. A reported failure throws with `kind`, a passed deadline
  // without kind.
  DWORD Await(std::optional<ULONGLONG> deadline, Kind kind);

  Completions completions_;
  // Closed in reverse order: request, connection, session; then the reports stop reaching this object.
  UniqueInternet session_;
  UniqueInternet connection_;
  UniqueInternet request_;
};

// The HTTP client's description of a WinHTTP error code, without a trailing line end.
std::wstring HttpMessage(DWORD code);

}  // namespace quorvel::os
