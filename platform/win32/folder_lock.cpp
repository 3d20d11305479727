#include "platform/folder_lock.h"

#include <windows.h>

#include "platform/files.h"
#include "platform/win32/folder_below.h"

namespace platform {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The lock file, made when missing, or opened for reading only when the folder
// cannot be written (enough for LockFileEx). The reparse point itself is
// opened, never its target, and refused below. Not inheritable: the handle
// stays with this process.
HANDLE OpenLockFile(const std::wstring& path) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED)
    file = ::CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return file;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    ::CloseHandle(file);
    return INVALID_HANDLE_VALUE;
  }
  return file;
}

}  // namespace

FolderLock::~FolderLock() {
  if (m_handle != -1) ::CloseHandle(reinterpret_cast<HANDLE>(m_handle));
}

FolderLockResult FolderLock::Take(const std::wstring& base, const std::wstring& folder) {
  if (m_handle != -1) return FolderLockResult::kTaken;
  if (!IsPlainName(folder) || !win32::FolderBelow(base, folder)) return FolderLockResult::kUnavailable;
  const HANDLE file = OpenLockFile(base + L'\\' + folder + L'\\' + kFolderLockFile);
  if (file == INVALID_HANDLE_VALUE) return FolderLockResult::kUnavailable;
  OVERLAPPED at{};
  if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    const bool busy = ::GetLastError() == ERROR_LOCK_VIOLATION;
    ::CloseHandle(file);
    return busy ? FolderLockResult::kBusy : FolderLockResult::kUnavailable;
  }
  m_handle = reinterpret_cast<std::intptr_t>(file);
  return FolderLockResult::kTaken;
}

}  // namespace platform
