/*
 * Finds the per-user staging base %LOCALAPPDATA%\Norvane. The folder is created when missing and
 * accepted only when the second look finds a plain folder.
 */
#include "platform/staging.h"

#include <windows.h>

#include "platform/files.h"

namespace platform {

bool UserStagingBase(std::wstring& folder) {
  folder.clear();
  wchar_t base[MAX_PATH + 1];
  const DWORD length = ::GetEnvironmentVariableW(L"LOCALAPPDATA", base, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) return false;
  // The creation's result is not checked; the second look decides.
  EntryKind kind = LookBelow(base, L"Norvane");
  if (kind == EntryKind::kMissing) {
    ::CreateDirectoryW((std::wstring(base) + L"\\Norvane").c_str(), nullptr);
    kind = LookBelow(base, L"Norvane");
  }
  // A junction there could lead the staging anywhere.
  if (kind != EntryKind::kFolder) return false;
  folder = std::wstring(base) + L"\\Norvane";
  return true;
}

}  // namespace platform
