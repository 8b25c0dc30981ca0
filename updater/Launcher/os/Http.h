#pragma once
// One HTTPS GET through WinHTTP, waited for on the calling thread: redirects are never followed and
// the certificate is always checked against the system's trust. Failures of the request, the
// connection, TLS and the time-out throw Failure without kind carrying the HTTP client's text; a
// failure while reading the body throws an IoError.
#include <windows.h>

#include <winhttp.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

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
  // returns once the response headers have arrived. `timeout_ms` bounds every wait of the client.
  HttpsGet(const std::wstring& base, const std::wstring& path, DWORD timeout_ms);

  DWORD Status() const;
  // The response's "HTTP/1.1 302 Found" line, for a failure's message.
  std::wstring StatusLine() const;
  // The Content-Length header as sent, or nullopt when the response has none.
  std::optional<std::wstring> ContentLength() const;
  // Up to `size` bytes of the body; 0 at its end.
  std::size_t Read(void* buffer, std::size_t size);

 private:
  // Closed in reverse order: request, connection, session.
  UniqueInternet session_;
  UniqueInternet connection_;
  UniqueInternet request_;
};

// The HTTP client's description of a WinHTTP error code, without a trailing line end.
std::wstring HttpMessage(DWORD code);

}  // namespace quorvel::os
