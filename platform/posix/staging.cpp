#include "platform/staging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/text.h"

namespace platform {

namespace {

// The folder `name` below `baseFd`, made when missing, not through a link.
int FolderBelow(int baseFd, const char* name, mode_t mode) {
  if (::mkdirat(baseFd, name, mode) != 0 && errno != EEXIST) return -1;
  return ::openat(baseFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

bool UserStagingBase(std::wstring& folder) {
  folder.clear();
  std::string base;
  const char* levels[2] = {nullptr, "Norvane"};
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && cache[0] == '/') {
    base = cache;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') return false;
    base = home;
    levels[0] = ".cache";
  }
  // The cache folder itself may be missing; made, it is the user's alone.
  if (levels[0] == nullptr) ::mkdir(base.c_str(), 0700);
  int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::string path = base;
  for (const char* level : levels) {
    if (level == nullptr || fd < 0) continue;
    const int next = FolderBelow(fd, level, 0700);
    ::close(fd);
    fd = next;
    path += std::string("/") + level;
  }
  if (fd < 0) return false;
  ::close(fd);
  folder = AnsiToWide(path);
  return true;
}

}  // namespace platform
