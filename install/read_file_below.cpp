/*
 * Streams a regular file, reached below a folder without passing a link, to a callback in pieces.
 * The pieces are read at increasing offsets until the end of the file.
 */
#include "install/read_file_below.h"

#include <cstdint>
#include <vector>

#include "platform/archive_file.h"
#include "platform/files.h"

namespace install {

bool ReadFileBelow(const std::wstring& base, const std::wstring& relative,
                   const std::function<void(const unsigned char* data, std::size_t size)>& take) {
  if (platform::LookBelow(base, relative) != platform::EntryKind::kFile) return false;
  platform::ArchiveFile file;
  if (!file.Open(base + platform::kPathSeparator + relative)) return false;
  // One 128 KiB buffer (1 << 17 bytes) is reused for every read. A read of 0 bytes means the end
  // of the file; a negative one is a failure.
  std::vector<unsigned char> buffer(std::size_t{1} << 17);
  for (std::uint64_t offset = 0;;) {
    const std::int64_t n = file.ReadAt(offset, buffer.data(), buffer.size());
    if (n < 0) return false;
    if (n == 0) return true;
    take(buffer.data(), static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
}

}  // namespace install
