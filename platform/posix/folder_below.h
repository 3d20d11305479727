// A folder of the updater's own below another, made when missing and opened
// without following a link, so that what is then written is in the folder
// the name says and not where a link planted there leads.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace platform::posix {

// The folder `name` below `baseFd`, made when missing; -1 when that fails or
// a link (or anything but a folder) is there.
inline int OpenFolderBelow(int baseFd, const std::string& name) {
  if (::mkdirat(baseFd, name.c_str(), 0777) != 0 && errno != EEXIST) return -1;
  return ::openat(baseFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The file `name` in `dirFd`, opened with `flags` (O_NOFOLLOW, O_NONBLOCK and
// O_CLOEXEC added), kept only when it is a regular file: a link, a pipe or a
// folder planted there gives -1.
inline int OpenRegularBelow(int dirFd, const char* name, int flags, mode_t mode = 0666) {
  const int fd = ::openat(dirFd, name, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace platform::posix
