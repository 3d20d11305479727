/*
 * Opens the run log for appending: first in a plainly named folder below the current directory,
 * then in the user's local application data folder. OpenIn refuses a handle that is a reparse
 * point, a directory or anything other than a disk file. Win32LogFile owns the handle and reports
 * the file's size. It appends bytes and rotates by renaming the file to ".1", then reopening a
 * fresh file in the same folder. UTC timestamps, the process id and CRLF line ends come from here
 * too.
 */
#include "platform/run_log_file.h"

#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/files.h"
#include "platform/run_log.h"
#include "platform/win32/folder_below.h"

namespace platform::runlog {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The log file in `folder` for appending. The reparse point itself is opened,
// never its target, and refused with anything else that is no plain file.
// Shared for deletion, so that it can be renamed while it is open.
HANDLE OpenIn(const std::wstring& folder) {
  const HANDLE file = ::CreateFileW((folder + L'\\' + kRunLogFile).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                    kShareAll, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return file;
  BY_HANDLE_FILE_INFORMATION info{};
  // Checked after opening, because OPEN_ALWAYS has already opened or made the entry;
  // FILE_TYPE_DISK rules out devices and pipes.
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
  // A value too long for the buffer returns its needed size instead, so 300 characters give 301
  // and are refused.
  if (length == 0 || length > MAX_PATH) return {};
  return win32::FolderBelow(base, L"Norvane") ? std::wstring(base) + L"\\Norvane" : std::wstring();
}

class Win32LogFile final : public LogFile {
 public:
  Win32LogFile(HANDLE file, std::wstring folder) : m_hFile(file), m_strFolder(std::move(folder)) {
    const std::wstring path = m_strFolder + L'\\' + kRunLogFile;
    // The unresolved path is kept when ResolvePath reports failure.
    if (!ResolvePath(path, m_strPath)) m_strPath = path;
  }
  ~Win32LogFile() override { ::CloseHandle(m_hFile); }

  std::uint64_t Size() override {
    LARGE_INTEGER size{};
    // A failed query reads as 0, like an empty file.
    return ::GetFileSizeEx(m_hFile, &size) ? static_cast<std::uint64_t>(size.QuadPart) : 0;
  }

  bool Rotate() override {
    const std::wstring full = m_strFolder + L'\\' + kRunLogFile;
    // The rename succeeds while this handle is open only because the file was opened sharing
    // deletion. When reopening fails, the old handle stays, now writing into the ".1" file.
    if (!::MoveFileExW(full.c_str(), (full + L".1").c_str(), MOVEFILE_REPLACE_EXISTING)) return false;
    const HANDLE fresh = OpenIn(m_strFolder);
    if (fresh == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(m_hFile);
    m_hFile = fresh;
    return true;
  }

  void Append(const std::string& bytes) override {
    DWORD written = 0;
    ::WriteFile(m_hFile, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  }

  const std::wstring& Path() const override { return m_strPath; }

 private:
  HANDLE m_hFile;
  std::wstring m_strFolder;
  std::wstring m_strPath;
};

std::unique_ptr<LogFile> Open(const std::wstring& folder) {
  const HANDLE file = OpenIn(folder);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  return std::make_unique<Win32LogFile>(file, folder);
}

}  // namespace

std::unique_ptr<LogFile> OpenLogFile(const std::wstring& folder) {
  // If the local folder cannot be opened, the user folder is tried.
  if (IsPlainName(folder) && win32::FolderBelow(L".", folder))
    if (auto file = Open(L".\\" + folder)) return file;
  const std::wstring user = UserFolder();
  return user.empty() ? nullptr : Open(user);
}

std::string UtcNow() {
  SYSTEMTIME now{};
  ::GetSystemTime(&now);
  char text[64];
  // ISO 8601 in UTC with milliseconds, 24 characters, well inside the buffer.
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", static_cast<unsigned>(now.wYear),
                static_cast<unsigned>(now.wMonth), static_cast<unsigned>(now.wDay), static_cast<unsigned>(now.wHour),
                static_cast<unsigned>(now.wMinute), static_cast<unsigned>(now.wSecond),
                static_cast<unsigned>(now.wMilliseconds));
  return text;
}

std::uint64_t ProcessId() { return ::GetCurrentProcessId(); }

const char* LineEnd() { return "\r\n"; }

}  // namespace platform::runlog
