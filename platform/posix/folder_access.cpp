/*
 * Tests whether a folder can be written by creating, then removing, an empty file with a name
 * unique to this process and call.
 */
#include "platform/folder_access.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "platform/text.h"

namespace platform {

bool FolderWritable(const std::wstring& folder) {
  static std::atomic<unsigned> counter{0};
  const std::string path = WideToAnsi(folder) + "/.updater-write-test-" + std::to_string(::getpid()) + "-" +
                           std::to_string(counter++);
  // O_EXCL and O_NOFOLLOW make the probe fail instead of opening an entry that is already there.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(path.c_str());
  return true;
}

}  // namespace platform
