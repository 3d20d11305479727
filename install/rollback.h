// Taking an installation back from its journal (install_journal.h), in the
// run that made it or in a later one.
#pragma once

#include <string>
#include <vector>

#include "install/install_journal.h"

namespace install {

// Undoes `steps`, newest first, in the program folder `programDir` with the
// kept files of the backup folder `backupDir`, and flushes what it changed.
// A step may never have been taken, or only half; each is undone from what
// is on disk, so that either way the program folder ends as it was:
//   folder    removed when it is there and empty (one that holds files that
//             are not ours is left);
//   file      removed when it is there;
//   replace,
//   settings  when the kept file is in the backup folder, it is put back
//             (and stays there as well); otherwise the file was never touched.
// Doing it again changes nothing, so a rollback cut short is finished by the
// next one. A step that cannot be undone does not stop the others. True when
// every step is undone and the changes are on disk.
bool TakeBack(const std::wstring& programDir, const std::wstring& backupDir, const std::vector<JournalStep>& steps);

}  // namespace install
