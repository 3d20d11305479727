// What an installation will do, worked out before anything is written: the
// steps in the order they are taken and the room they need on disk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "install/install_journal.h"
#include "install/package_entries.h"
#include "install/patch/delta_manifest.h"

namespace install {

struct InstallPlan {
  std::vector<JournalStep> steps;  // folders before their content
  std::uint64_t bytes = 0;         // what the new files take on disk
};

// Lays the package's `entries`, unpacked in the version folder `versionDir`,
// over the program folder `programDir` (both absolute), in the entries'
// order: a folder missing from the program folder is created before its
// content, a file replaces what is there or is created (a file step records
// the entry's size and CRC-32). An entry named twice is planned once, as its
// last entry says. Entries inside a folder whose name begins with "." are left
// out; files whose name begins with "." are installed. Nothing but the entries
// is looked at in the version folder, and every path on either side is walked
// without following links (platform::LookBelow).
// False, with the reason unsaid, when an entry is not in the version folder
// as a plain file or folder, a path would be longer than kMaxPath, something
// of the wrong kind stands in the program folder where a file or folder goes
// (a link among them, at any level), or an entry would land in
// `reservedFolder` - the folder below the program folder that holds the
// version folder ("download"), which belongs to the updater (empty: none).
// `removals` (a delta's files that the new version no longer has) are
// planned after the entries, each only where the program folder holds that
// very file (a regular file of the size and hash named, reached without
// links): a file of the user's own of the same name stays.
bool PlanInstall(const std::wstring& programDir, const std::wstring& versionDir, const PackageEntries& entries,
                 const std::wstring& reservedFolder, InstallPlan& plan,
                 const std::vector<DeltaRemoval>& removals = {});

}  // namespace install
