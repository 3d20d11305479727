#include "platform/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"
#include "platform/posix/folder_below.h"
#include "platform/text.h"

namespace platform {

namespace {

// The lock file inside `dirFd`, made when missing. A folder that cannot be
// written may still hold the file from an earlier run: it is then opened for
// reading, which is enough for flock. Non-blocking, so a pipe put in its place
// cannot hold the run up; -1 for anything but a regular file.
int OpenLockFile(int dirFd) {
  const std::string name = WideToAnsi(kFolderLockFile);
  const int fd = posix::OpenRegularBelow(dirFd, name.c_str(), O_RDWR | O_CREAT);
  if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM))
    return posix::OpenRegularBelow(dirFd, name.c_str(), O_RDONLY);
  return fd;
}

}  // namespace

FolderLock::~FolderLock() {
  if (m_handle != -1) ::close(static_cast<int>(m_handle));
}

FolderLockResult FolderLock::Take(const std::wstring& base, const std::wstring& folder) {
  if (m_handle != -1) return FolderLockResult::kTaken;
  if (!IsPlainName(folder)) return FolderLockResult::kUnavailable;
  const int baseFd = ::open(WideToAnsi(base).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (baseFd < 0) return FolderLockResult::kUnavailable;
  const int dirFd = posix::OpenFolderBelow(baseFd, WideToAnsi(folder));
  ::close(baseFd);
  if (dirFd < 0) return FolderLockResult::kUnavailable;
  const int fd = OpenLockFile(dirFd);
  ::close(dirFd);
  if (fd < 0) return FolderLockResult::kUnavailable;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const bool busy = errno == EWOULDBLOCK;
    ::close(fd);
    return busy ? FolderLockResult::kBusy : FolderLockResult::kUnavailable;
  }
  m_handle = fd;
  return FolderLockResult::kTaken;
}

}  // namespace platform
