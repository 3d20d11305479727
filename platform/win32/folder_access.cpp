#include "platform/folder_access.h"

#include <windows.h>

#include <atomic>
#include <string>

namespace platform {

bool FolderWritable(const std::wstring& folder) {
  static std::atomic<unsigned> counter{0};
  const std::wstring path = folder + L"\\.updater-write-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                            std::to_wstring(counter++);
  // Deleted by the system when the handle closes, so nothing stays even when
  // the process ends right here.
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(file);
  return true;
}

}  // namespace platform
