#include "os/Http.h"

#include <algorithm>
#include <map>
#include <utility>

#include "core/Failure.h"
#include "os/Error.h"

namespace quorvel::os {
namespace {

// WSAETIMEDOUT: Wine's WinHTTP reports its own time-outs with the socket's code.
constexpr DWORD kSocketTimeout = 10060;

[[noreturn]] void ThrowHttp(Kind kind, DWORD code) {
  throw Failure(kind, HttpMessage(code == kSocketTimeout ? ERROR_WINHTTP_TIMEOUT : code));
}

// The last report of a pending call: the status that ended it, with its error or its length.
struct Report {
  HANDLE event = nullptr;
  DWORD status = 0;
  DWORD error = 0;
  DWORD length = 0;
};

class ExclusiveLock {
 public:
  explicit ExclusiveLock(SRWLOCK& lock) noexcept : lock_(lock) { ::AcquireSRWLockExclusive(&lock_); }
  ~ExclusiveLock() { ::ReleaseSRWLockExclusive(&lock_); }
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;

 private:
  SRWLOCK& lock_;
};

// The reports of every live HttpsGet by the context value that WinHTTP hands back. WinHTTP may still
// report on a request that was closed at its deadline (Wine does once its own time-out fires): such
// a report finds no entry and is dropped, so no report ever reaches a HttpsGet that is gone.
class Reports {
 public:
  DWORD_PTR Add(HANDLE event) {
    ExclusiveLock guard(lock_);
    const DWORD_PTR id = ++last_id_;
    reports_[id].event = event;
    return id;
  }
  void Remove(DWORD_PTR id) noexcept {
    ExclusiveLock guard(lock_);
    reports_.erase(id);
  }
  void Deliver(DWORD_PTR id, DWORD status, DWORD error, DWORD length) noexcept {
    ExclusiveLock guard(lock_);
    const auto found = reports_.find(id);
    if (found == reports_.end()) return;
    Report& report = found->second;
    report.status = status;
    report.error = error;
    report.length = length;
    ::SetEvent(report.event);
  }
  Report Take(DWORD_PTR id) noexcept {
    ExclusiveLock guard(lock_);
    Report& report = reports_[id];
    return std::exchange(report, Report{report.event});
  }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
  std::map<DWORD_PTR, Report> reports_;
  DWORD_PTR last_id_ = 0;
};

// Never destroyed: WinHTTP's threads may still report while the process ends.
Reports& AllReports() {
  static Reports& reports = *new Reports;
  return reports;
}

void CALLBACK OnStatus(HINTERNET, DWORD_PTR context, DWORD status, void* information, DWORD length) {
  DWORD error = 0;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE: break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      error = static_cast<const WINHTTP_ASYNC_RESULT*>(information)->dwError;
      break;
    default: return;
  }
  AllReports().Deliver(context, status, error, length);
}

constexpr DWORD kReportedStatus = WINHTTP_CALLBACK_FLAG_SENDREQUEST_COMPLETE | WINHTTP_CALLBACK_FLAG_HEADERS_AVAILABLE |
                                  WINHTTP_CALLBACK_FLAG_READ_COMPLETE | WINHTTP_CALLBACK_FLAG_REQUEST_ERROR;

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

HttpsGet::Completions::Completions() : event_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
  if (!event_) ThrowHttp(Kind::None, ::GetLastError());
  id_ = AllReports().Add(event_.get());
}

HttpsGet::Completions::~Completions() {
  AllReports().Remove(id_);
}

DWORD HttpsGet::Await(std::optional<ULONGLONG> deadline, Kind kind) {
  DWORD wait_ms = INFINITE;
  if (deadline) {
    const ULONGLONG now = ::GetTickCount64();
    wait_ms = now >= *deadline ? 0 : static_cast<DWORD>(std::min<ULONGLONG>(*deadline - now, INFINITE - 1));
  }
  switch (::WaitForSingleObject(completions_.event(), wait_ms)) {
    case WAIT_OBJECT_0: break;
    // Closing the request, as unwinding does, cancels whatever WinHTTP still waits for.
    case WAIT_TIMEOUT: ThrowHttp(Kind::None, ERROR_WINHTTP_TIMEOUT);
    default: ThrowHttp(Kind::None, ::GetLastError());
  }
  const Report report = AllReports().Take(completions_.id());
  if (report.status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR) ThrowHttp(kind, report.error);
  return report.length;
}

HttpsGet::HttpsGet(const std::wstring& base, const std::wstring& path, DWORD deadline_ms, DWORD timeout_ms) {
  const ULONGLONG deadline = ::GetTickCount64() + deadline_ms;
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  if (!::WinHttpCrackUrl(base.c_str(), 0, 0, &parts)) ThrowHttp(Kind::None, ::GetLastError());
  if (parts.nScheme != INTERNET_SCHEME_HTTPS || parts.dwHostNameLength == 0)
    Fail(Kind::None, L"The update server address is not an HTTPS address: " + base);
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);

  // No agent name: the request carries no header of the launcher's own.
  session_.reset(::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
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
  // The receive timeout does not bound the wait for the headers; this option does, for each wait.
  DWORD header_timeout = timeout_ms;
  if (!::WinHttpSetOption(request_.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &header_timeout,
                          sizeof(header_timeout)))
    ThrowHttp(Kind::None, ::GetLastError());
  if (!::WinHttpSetOption(request_.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof(never)))
    ThrowHttp(Kind::None, ::GetLastError());

  if (::WinHttpSetStatusCallback(request_.get(), OnStatus, kReportedStatus, 0) == WINHTTP_INVALID_STATUS_CALLBACK)
    ThrowHttp(Kind::None, ::GetLastError());

  if (!::WinHttpSendRequest(request_.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                            completions_.id()))
    ThrowHttp(Kind::None, ::GetLastError());
  Await(deadline, Kind::None);
  if (!::WinHttpReceiveResponse(request_.get(), nullptr)) ThrowHttp(Kind::None, ::GetLastError());
  Await(deadline, Kind::None);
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
  if (!::WinHttpReadData(request_.get(), buffer, static_cast<DWORD>(size), nullptr))
    ThrowHttp(Kind::IoError, ::GetLastError());
  return Await(std::nullopt, Kind::IoError);
}

}  // namespace quorvel::os
