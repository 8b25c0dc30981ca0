#include "BridgeFixtures.h"

#include <algorithm>
#include <stdexcept>

namespace bridge_test {
namespace qt = quorvel::test;
namespace {

constexpr DWORD kDrainTimeoutMs = 60000;

void Copy(const std::wstring& from, const std::wstring& to) {
  if (!::CopyFileW(from.c_str(), to.c_str(), TRUE)) throw std::runtime_error("cannot copy " + Utf8(from));
}

Start ParseRecord(const std::wstring& record) {
  Start start;
  std::size_t from = 0;
  while (from <= record.size()) {
    std::size_t to = record.find(L'|', from);
    if (to == std::wstring::npos) to = record.size();
    const std::wstring field = record.substr(from, to - from);
    if (field.starts_with(L"exe=")) start.exe = field.substr(4);
    if (field.starts_with(L"cwd=")) start.cwd = field.substr(4);
    if (field.starts_with(L"line=")) start.line = field.substr(5);
    if (field.starts_with(L"arg=")) start.args.push_back(field.substr(4));
    from = to + 1;
  }
  return start;
}

}  // namespace

std::string Utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  std::string out(::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), static_cast<int>(out.size()), nullptr, nullptr);
  return out;
}

std::wstring Wide(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  std::wstring out(::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), static_cast<int>(out.size()));
  return out;
}

std::wstring Upper(std::wstring text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; });
  return text;
}

GameFolder::GameFolder(const std::wstring& parent, std::wstring_view name) : dir_(parent), path_(dir_ / name) {
  qt::MakeDirs(path_);
  Copy(qt::BinFile(L"testgame\\v1000\\OstmereField.exe"), Game());
  Copy(qt::BinFile(L"OstmereUpdateLaunch.dll"), Bridge());
}

void GameFolder::AddLauncher(std::wstring_view name) const {
  Copy(qt::BinFile(L"testgame\\v1000\\OstmereField.exe"), *this / name);
}

std::wstring CallArgs(const std::wstring& bridge, std::wstring_view mode, std::wstring_view export_name,
                      const std::vector<std::wstring>& args) {
  std::wstring line = std::wstring(mode) + L" " + qt::Quote(bridge) + L" " + std::wstring(export_name);
  for (const std::wstring& arg : args) line += L" " + qt::Quote(arg);
  return line;
}

GameProcess::GameProcess(const std::wstring& game, const std::wstring& args, const std::wstring& cwd)
    : record_file_(records_ / L"starts.txt") {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE child_input = nullptr, child_output = nullptr, input = nullptr, output = nullptr;
  if (!::CreatePipe(&child_input, &input, &inherit, 0)) throw std::runtime_error("cannot make the game's stdin");
  const Owned child_input_owner(child_input);
  input_.reset(input);
  if (!::CreatePipe(&output, &child_output, &inherit, 0)) throw std::runtime_error("cannot make the game's stdout");
  const Owned child_output_owner(child_output);
  output_.reset(output);
  ::SetHandleInformation(input_.get(), HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(output_.get(), HANDLE_FLAG_INHERIT, 0);

  // The job's completion port says when the last process in it, launchers included, has ended.
  job_.reset(::CreateJobObjectW(nullptr, nullptr));
  port_.reset(::CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1));
  JOBOBJECT_ASSOCIATE_COMPLETION_PORT association{job_.get(), port_.get()};
  if (!job_ || !port_ ||
      !::SetInformationJobObject(job_.get(), JobObjectAssociateCompletionPortInformation, &association,
                                 sizeof association))
    throw std::runtime_error("cannot make the game's job");

  ::SetEnvironmentVariableW(L"OSTMERE_TEST_RECORD", record_file_.c_str());
  std::wstring line = qt::Quote(game) + L" " + args;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = child_input;
  startup.hStdOutput = child_output;
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION started{};
  const BOOL ok = ::CreateProcessW(game.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                                   cwd.empty() ? nullptr : cwd.c_str(), &startup, &started);
  ::SetEnvironmentVariableW(L"OSTMERE_TEST_RECORD", nullptr);
  if (!ok) throw std::runtime_error("cannot start the game");
  process_.reset(started.hProcess);
  const Owned thread(started.hThread);
  id_ = started.dwProcessId;
  if (!::AssignProcessToJobObject(job_.get(), process_.get())) {
    ::TerminateProcess(process_.get(), 99);
    throw std::runtime_error("cannot put the game into its job");
  }
  ::ResumeThread(thread.get());
}

GameProcess::~GameProcess() {
  // Whatever still runs after a failed test goes with the job.
  ::TerminateJobObject(job_.get(), 99);
}

bool GameProcess::Fill() {
  if (ended_) return false;
  char chunk[4096];
  DWORD got = 0;
  if (!::ReadFile(output_.get(), chunk, sizeof chunk, &got, nullptr) || got == 0) {
    ended_ = true;
    return false;
  }
  pending_.append(chunk, got);
  return true;
}

std::string GameProcess::ReadLine() {
  for (;;) {
    const std::size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (!Fill()) {
      std::string rest;
      rest.swap(pending_);
      return rest;
    }
  }
}

void GameProcess::Cue() {
  DWORD put = 0;
  ::WriteFile(input_.get(), "\n", 1, &put, nullptr);
}

std::vector<std::string> GameProcess::Finish() {
  input_.reset();
  std::vector<std::string> lines;
  for (;;) {
    std::string line = ReadLine();
    if (line.empty() && ended_) break;
    lines.push_back(std::move(line));
  }
  for (;;) {
    DWORD message = 0;
    ULONG_PTR key = 0;
    LPOVERLAPPED detail = nullptr;
    if (!::GetQueuedCompletionStatus(port_.get(), &message, &key, &detail, kDrainTimeoutMs)) {
      ADD_FAILURE() << "the game or a launcher it started did not end";
      break;
    }
    if (message == JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO) break;
  }
  return lines;
}

std::vector<Start> GameProcess::Starts() const {
  std::vector<Start> starts;
  if (!qt::Exists(record_file_)) return starts;
  const std::wstring text = Wide(qt::ReadBytes(record_file_));
  std::size_t from = 0;
  for (std::size_t to = text.find(L'\n'); to != std::wstring::npos; from = to + 1, to = text.find(L'\n', from)) {
    starts.push_back(ParseRecord(text.substr(from, to - from)));
  }
  return starts;
}

GameRun RunGame(const std::wstring& game, const std::wstring& args, const std::wstring& cwd) {
  GameProcess process(game, args, cwd);
  GameRun run;
  run.game_id = process.id();
  run.output = process.Finish();
  for (Start& start : process.Starts()) {
    if (start.exe == game && run.game.exe.empty()) {
      run.game = std::move(start);
    } else {
      run.launches.push_back(std::move(start));
    }
  }
  return run;
}

void AppDataLayout::SetUp() {
  const std::wstring local = qt::LocalAppData(), roaming = qt::RoamingAppData();
  ASSERT_FALSE(local.empty());
  ASSERT_FALSE(roaming.empty());
  ASSERT_FALSE(outside_.path().starts_with(local + L"\\")) << "the temporary folder lies in the local folder";
  ASSERT_FALSE(outside_.path().starts_with(roaming + L"\\")) << "the temporary folder lies in the roaming folder";
  qt::WriteBytes(local_ / L"pkg.zip", "package");
  qt::WriteBytes(local_ / L"deep/er/pkg.zip", "package");
  qt::MakeDirs(local_ / L"a-folder.zip");
  qt::WriteBytes(roaming_ / L"release.json", "{}");
  qt::WriteBytes(sibling_ / L"pkg.zip", "package");
  qt::WriteBytes(outside_ / L"pkg.zip", "package");
  qt::WriteBytes(direct_local_, "package");
  qt::WriteBytes(direct_roaming_, "{}");
  ASSERT_TRUE(qt::MakeLink(outside_.path(), local_ / L"linked"));
  ASSERT_EQ(::GetFileAttributesW((local_ / L"linked").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT,
            static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT));
}

void AppDataLayout::TearDown() {
  ::DeleteFileW(direct_local_.c_str());
  ::DeleteFileW(direct_roaming_.c_str());
}

}  // namespace bridge_test
