// POSIX has no elevation step of the updater's own: a program folder the user
// cannot write is refused (see platform/elevation.h).
#include "platform/elevation.h"

#include <unistd.h>

#include <climits>

#include "platform/files.h"
#include "platform/text.h"

namespace platform {

bool ElevationAvailable() { return false; }

ElevationResult RunSelfElevated(const std::vector<std::wstring>&, const std::wstring&, WindowHandle,
                                std::uint32_t& exitCode) {
  exitCode = 0;
  return ElevationResult::kFailed;
}

bool OwnProgramFolder(std::wstring& folder) {
  folder.clear();
  char path[PATH_MAX + 1];
  const ssize_t length = ::readlink("/proc/self/exe", path, PATH_MAX);
  if (length <= 0) return false;
  std::string text(path, static_cast<std::size_t>(length));
  const std::size_t slash = text.find_last_of('/');
  if (slash == std::string::npos) return false;
  text.resize(slash == 0 ? 1 : slash);
  folder = AnsiToWide(text);
  return true;
}

bool EnterElevatedProcess() {
  // No library search to restrict beyond what the loader already did; the
  // program folder is the current directory from here on.
  std::wstring folder;
  return OwnProgramFolder(folder) && SetCurrentFolder(folder);
}

}  // namespace platform
