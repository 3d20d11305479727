/*
 * Turns package entry names into PackageEntry paths and measures an unpacked file's length and
 * CRC-32 by streaming its pieces from ReadFileBelow.
 */
#include "install/package_entries.h"

#include <zlib.h>

#include "install/read_file_below.h"
#include "platform/files.h"

namespace install {

std::wstring EntryPath(const std::wstring& name) {
  std::wstring path, part;
  // The loop runs one step past the end so the last component is flushed; for example "a//./b/"
  // gives "a" and "b" joined by the separator.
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
  return ReadFileBelow(base, relative, [&](const unsigned char* data, std::size_t n) {
    crc = static_cast<std::uint32_t>(crc32(crc, data, static_cast<uInt>(n)));
    size += n;
  });
}

}  // namespace install
