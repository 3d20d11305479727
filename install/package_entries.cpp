#include "install/package_entries.h"

#include <zlib.h>

#include <vector>

#include "platform/archive_file.h"
#include "platform/files.h"

namespace install {

std::wstring EntryPath(const std::wstring& name) {
  std::wstring path, part;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && name[i] != L'/' && name[i] != L'\\') {
      part += name[i];
      continue;
    }
    if (!part.empty() && part != L".") {
      if (!path.empty()) path += platform::kPathSeparator;
      path += part;
    }
    part.clear();
  }
  return path;
}

bool FileChecksum(const std::wstring& base, const std::wstring& relative, std::uint64_t& size, std::uint32_t& crc) {
  size = 0;
  crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
  if (platform::LookBelow(base, relative) != platform::EntryKind::kFile) return false;
  platform::ArchiveFile file;
  if (!file.Open(base + platform::kPathSeparator + relative)) return false;
  std::vector<char> buffer(std::size_t{1} << 17);
  for (;;) {
    const std::int64_t n = file.ReadAt(size, buffer.data(), buffer.size());
    if (n < 0) return false;
    if (n == 0) return true;
    crc = static_cast<std::uint32_t>(
        crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(n)));
    size += static_cast<std::uint64_t>(n);
  }
}

}  // namespace install
