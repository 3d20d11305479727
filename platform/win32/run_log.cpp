#include "platform/run_log.h"

#include <windows.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "platform/files.h"

namespace platform {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

struct Log {
  std::mutex mutex;
  HANDLE file = INVALID_HANDLE_VALUE;
  std::string mode;
  std::wstring folder;  // the folder that holds the log, for the rename
  std::wstring path;
};

// Never destroyed: a worker thread may still log while the process exits.
Log& TheLog() {
  static auto* log = new Log;
  return *log;
}

// The folder `name` below `base`, made when missing; false unless a real
// folder (no junction, no other reparse point) is there now.
bool FolderBelow(const std::wstring& base, const std::wstring& name) {
  EntryKind kind = LookBelow(base, name);
  if (kind == EntryKind::kMissing) {
    ::CreateDirectoryW((base + L'\\' + name).c_str(), nullptr);
    kind = LookBelow(base, name);
  }
  return kind == EntryKind::kFolder;
}

// The log file in `folder` for appending. The reparse point itself is opened,
// never its target, and refused with anything else that is no plain file.
HANDLE OpenLogFile(const std::wstring& folder) {
  const HANDLE file = ::CreateFileW((folder + L'\\' + kRunLogFile).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                    kShareAll, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return file;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
      ::GetFileType(file) != FILE_TYPE_DISK) {
    ::CloseHandle(file);
    return INVALID_HANDLE_VALUE;
  }
  return file;
}

// %LOCALAPPDATA%\Norvane, made when missing; empty when there is none.
std::wstring UserFolder() {
  wchar_t base[MAX_PATH + 1];
  const DWORD length = ::GetEnvironmentVariableW(L"LOCALAPPDATA", base, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) return {};
  return FolderBelow(base, L"Norvane") ? std::wstring(base) + L"\\Norvane" : std::wstring();
}

std::string UtcNow() {
  SYSTEMTIME now{};
  ::GetSystemTime(&now);
  char text[40];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", now.wYear, now.wMonth, now.wDay, now.wHour,
                now.wMinute, now.wSecond, now.wMilliseconds);
  return text;
}

void CloseLocked(Log& log) {
  if (log.file != INVALID_HANDLE_VALUE) ::CloseHandle(log.file);
  log.file = INVALID_HANDLE_VALUE;
  log.folder.clear();
  log.path.clear();
}

bool OpenIn(Log& log, const std::wstring& folder) {
  log.file = OpenLogFile(folder);
  if (log.file == INVALID_HANDLE_VALUE) return false;
  log.folder = folder;
  std::wstring full;
  log.path = ResolvePath(folder + L'\\' + kRunLogFile, full) ? full : folder + L'\\' + kRunLogFile;
  return true;
}

}  // namespace

bool OpenRunLog(const std::wstring& folder, std::string_view mode) {
  Log& log = TheLog();
  std::lock_guard lock(log.mutex);
  CloseLocked(log);
  log.mode = mode;
  if (IsPlainName(folder) && FolderBelow(L".", folder) && OpenIn(log, L".\\" + folder)) return true;
  const std::wstring user = UserFolder();
  return !user.empty() && OpenIn(log, user);
}

void LogEvent(std::string_view step, std::string_view outcome, std::string_view details) {
  Log& log = TheLog();
  std::lock_guard lock(log.mutex);
  if (log.file == INVALID_HANDLE_VALUE) return;
  const std::string line = UtcNow() + ' ' +
                           FormatRunLogEvent(::GetCurrentProcessId(), log.mode, step, outcome, details) + "\r\n";
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(log.file, &size) && size.QuadPart > 0 &&
      static_cast<std::uint64_t>(size.QuadPart) + line.size() > kRunLogLimit) {
    const std::wstring full = log.folder + L'\\' + kRunLogFile;
    // The full file is shared for deletion, so it can be renamed while open;
    // the next one is begun only once that worked.
    if (::MoveFileExW(full.c_str(), (full + L".1").c_str(), MOVEFILE_REPLACE_EXISTING)) {
      const HANDLE fresh = OpenLogFile(log.folder);
      if (fresh != INVALID_HANDLE_VALUE) {
        ::CloseHandle(log.file);
        log.file = fresh;
      }
    }
  }
  DWORD written = 0;
  ::WriteFile(log.file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

void CloseRunLog() {
  Log& log = TheLog();
  std::lock_guard lock(log.mutex);
  CloseLocked(log);
}

std::wstring RunLogPath() {
  Log& log = TheLog();
  std::lock_guard lock(log.mutex);
  return log.path;
}

}  // namespace platform
