#include "os/Http.h"

#include "core/Failure.h"
#include "os/Error.h"

namespace quorvel::os {
namespace {

[[noreturn]] void ThrowHttp(Kind kind, DWORD code) { throw Failure(kind, HttpMessage(code)); }

std::optional<std::wstring> QueryHeader(HINTERNET request, DWORD query) {
  DWORD size = 0;
  ::WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                        WINHTTP_NO_HEADER_INDEX);
  const DWORD error = ::GetLastError();
  if (error == ERROR_WINHTTP_HEADER_NOT_FOUND) return std::nullopt;
  if (error != ERROR_INSUFFICIENT_BUFFER) ThrowHttp(Kind::None, error);
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (!::WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                             WINHTTP_NO_HEADER_INDEX))
    ThrowHttp(Kind::None, ::GetLastError());
  value.resize(size / sizeof(wchar_t));
  return value;
}

}  // namespace

std::wstring HttpMessage(DWORD code) {
  if (code >= WINHTTP_ERROR_BASE && code < WINHTTP_ERROR_BASE + 1000) {
    const std::wstring message = ModuleMessage(::GetModuleHandleW(L"winhttp.dll"), code);
    if (!message.empty()) return message;
    return L"The HTTPS request failed with WinHTTP error " + std::to_wstring(code) + L".";
  }
  return SystemMessage(code);
}

HttpsGet::HttpsGet(const std::wstring& base, const std::wstring& path, DWORD timeout_ms) {
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  if (!::WinHttpCrackUrl(base.c_str(), 0, 0, &parts)) ThrowHttp(Kind::None, ::GetLastError());
  if (parts.nScheme != INTERNET_SCHEME_HTTPS || parts.dwHostNameLength == 0)
    Fail(Kind::None, L"The update server address is not an HTTPS address: " + base);
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);

  // No agent name: the request carries no header of the launcher's own.
  session_.reset(::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session_) ThrowHttp(Kind::None, ::GetLastError());
  const int timeout = static_cast<int>(timeout_ms);
  if (!::WinHttpSetTimeouts(session_.get(), timeout, timeout, timeout, timeout))
    ThrowHttp(Kind::None, ::GetLastError());
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  if (!::WinHttpSetOption(session_.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof(never)))
    ThrowHttp(Kind::None, ::GetLastError());

  connection_.reset(::WinHttpConnect(session_.get(), host.c_str(), parts.nPort, 0));
  if (!connection_) ThrowHttp(Kind::None, ::GetLastError());
  request_.reset(::WinHttpOpenRequest(connection_.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                      WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
  if (!request_) ThrowHttp(Kind::None, ::GetLastError());
  // The receive timeout does not bound the wait for the headers; this option does.
  DWORD header_timeout = timeout_ms;
  if (!::WinHttpSetOption(request_.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &header_timeout,
                          sizeof(header_timeout)))
    ThrowHttp(Kind::None, ::GetLastError());
  if (!::WinHttpSetOption(request_.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof(never)))
    ThrowHttp(Kind::None, ::GetLastError());

  if (!::WinHttpSendRequest(request_.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
    ThrowHttp(Kind::None, ::GetLastError());
  if (!::WinHttpReceiveResponse(request_.get(), nullptr)) ThrowHttp(Kind::None, ::GetLastError());
}

DWORD HttpsGet::Status() const {
  DWORD status = 0;
  DWORD size = sizeof(status);
  if (!::WinHttpQueryHeaders(request_.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
    ThrowHttp(Kind::None, ::GetLastError());
  return status;
}

std::wstring HttpsGet::StatusLine() const {
  const std::wstring code = std::to_wstring(Status());
  const std::optional<std::wstring> text = QueryHeader(request_.get(), WINHTTP_QUERY_STATUS_TEXT);
  return text && !text->empty() ? code + L" " + *text : code;
}

std::optional<std::wstring> HttpsGet::ContentLength() const {
  return QueryHeader(request_.get(), WINHTTP_QUERY_CONTENT_LENGTH);
}

std::size_t HttpsGet::Read(void* buffer, std::size_t size) {
  DWORD read = 0;
  if (!::WinHttpReadData(request_.get(), buffer, static_cast<DWORD>(size), &read))
    ThrowHttp(Kind::IoError, ::GetLastError());
  return read;
}

}  // namespace quorvel::os
