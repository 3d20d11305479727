/*
 * Strips a base folder and its separator from a path; with "/" as separator and base "/p",
 * "/p/a/b" gives "a/b" while "/pq/a" gives empty.
 */
#include "install/path_below.h"

#include "platform/files.h"

namespace install {

std::wstring RelativeBelow(const std::wstring& base, const std::wstring& path) {
  const wchar_t sep = platform::kPathSeparator;
  const size_t start = !base.empty() && base.back() == sep ? base.size() : base.size() + 1;
  if (path.size() <= start || path.compare(0, base.size(), base) != 0 || path[start - 1] != sep) return {};
  return path.substr(start);
}

}  // namespace install
