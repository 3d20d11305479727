/*
 * Splits a relative path into its named components and refuses any path that contains a ".."
 * component.
 */
#include "platform/path_components.h"

namespace platform {

bool PathComponents(std::wstring_view relative, std::wstring_view separators, std::vector<std::wstring>& parts) {
  parts.clear();
  // With `<=`, a path that ends in a separator, or an empty path, makes one last empty piece,
  // which is then skipped.
  for (size_t start = 0; start <= relative.size();) {
    size_t end = relative.find_first_of(separators, start);
    if (end == std::wstring_view::npos) end = relative.size();
    const std::wstring_view part = relative.substr(start, end - start);
    if (part == L"..") {
      parts.clear();
      return false;
    }
    if (!part.empty() && part != L".") parts.emplace_back(part);
    start = end + 1;
  }
  return true;
}

}  // namespace platform
