// The components of a relative path, as both realisations of the file
// service walk them (platform/files.h, LookBelow).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Splits `relative` at any of `separators`, leaving out empty components and
// ".". False for a ".." component, which would climb out of where the walk
// begins; `parts` is then empty.
bool PathComponents(std::wstring_view relative, std::wstring_view separators, std::vector<std::wstring>& parts);

}  // namespace platform
