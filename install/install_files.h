// Installation: the unpacked package copied over the program folder.
#pragma once

#include <string>
#include <vector>

#include "install/package_entries.h"
#include "install/patch/delta_manifest.h"

namespace install {

inline constexpr int COPY_FAILED = -1000;

// Copies the package's `entries`, unpacked in `sourceDir`, over the current
// directory and marks the installation finished at once (an Installation
// without settings, see installation.h). 0 = success; COPY_FAILED = it
// failed, or the current directory cannot be read; the program folder is then
// as it was before.
// A delta's `removals` go as Installation::Install takes them.
int InstallFiles(const std::wstring& sourceDir, const PackageEntries& entries,
                 const std::vector<DeltaRemoval>& removals = {});

}  // namespace install
