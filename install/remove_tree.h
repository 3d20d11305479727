// Removal of a whole file or folder tree below a folder, never through a link.
#pragma once

#include <string>

namespace install {

// Removes what lies at `relative` below the folder `base`: a file, or a
// folder with everything in it, files first and then each folder once empty
// (a read-only file too). Every level is looked at without following links
// (platform::LookBelow): a link, at the top or anywhere inside, is left where
// it is and not followed, so the folders above it stay too; so does anything
// else that is neither a file nor a folder. True when nothing is left at
// `relative` (nothing there counts); false when something stays - a link, an
// entry that could not be removed - with everything else removed.
bool RemoveTreeBelow(const std::wstring& base, const std::wstring& relative);

}  // namespace install
