// Paths of the program folder spelt relative to it.
#pragma once

#include <string>

namespace install {

// `path` relative to `base` (both with the platform's separators, `base`
// without one at its end): empty when `path` is `base` itself or does not
// lie below it.
std::wstring RelativeBelow(const std::wstring& base, const std::wstring& path);

}  // namespace install
