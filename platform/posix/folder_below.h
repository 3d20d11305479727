// A folder of the updater's own below another, made when missing and opened
// without following a link, so that what is then written is in the folder
// the name says and not where a link planted there leads.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace platform::posix {

// The folder `name` below `baseFd`, made when missing; -1 when that fails or
// a link (or anything but a folder) is there.
inline int OpenFolderBelow(int baseFd, const std::string& name) {
  if (::mkdirat(baseFd, name.c_str(), 0777) != 0 && errno != EEXIST) return -1;
  return ::openat(baseFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace platform::posix
