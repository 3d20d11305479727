// What an installation will do, worked out before anything is written: the
// steps in the order they are taken and the room they need on disk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "install/install_journal.h"

namespace install {

struct InstallPlan {
  std::vector<JournalStep> steps;  // folders before their content
  std::uint64_t bytes = 0;         // what the new files take on disk
};

// Walks the version folder `versionDir` against the program folder
// `programDir` (both absolute): a folder missing from the program folder is
// created, a file replaces what is there or is created. Folders whose name
// begins with "." are left out with their content; files whose name begins
// with "." are installed. False, with the reason unsaid, when a folder of the
// version folder cannot be listed (the version folder itself included), a path
// would be longer than kMaxPath, or something of the wrong kind stands in the
// program folder where a file or folder goes.
bool PlanInstall(const std::wstring& programDir, const std::wstring& versionDir, InstallPlan& plan);

}  // namespace install
