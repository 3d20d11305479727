/*
 * Opens a regular file read-only and reads it at absolute offsets. The descriptor and size are
 * kept in m_hFile and m_nSize until Close resets them.
 */
#include "platform/archive_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/text.h"

namespace platform {

bool ArchiveFile::Open(const std::wstring& path) {
  Close();
  if (path.empty()) return false;
  const int fd = ::open(WideToAnsi(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // A folder or device can open successfully but is refused here, so m_nSize is only ever set from
  // a regular file.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  m_hFile = fd;
  m_nSize = static_cast<std::uint64_t>(st.st_size);
  return true;
}

std::int64_t ArchiveFile::ReadAt(std::uint64_t offset, void* buffer, std::size_t size) {
  if (!IsOpen()) return -1;
  char* p = static_cast<char*>(buffer);
  std::size_t done = 0;
  // pread leaves the file offset alone, so reads never disturb one another. Short reads are
  // retried. A return of 0 means end of file, and the count then comes back below `size`.
  while (done < size) {
    const ssize_t n = ::pread(static_cast<int>(m_hFile), p + done, size - done, static_cast<off_t>(offset + done));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(done);
}

void ArchiveFile::Close() {
  if (!IsOpen()) return;
  ::close(static_cast<int>(m_hFile));
  m_hFile = kNoFile;
  m_nSize = 0;
}

}  // namespace platform
