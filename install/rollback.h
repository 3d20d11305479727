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
//   file      removed when it is there and still holds what the installation
//             wrote (its size and CRC-32 as the journal records them); any
//             other file there - changed since, or the user's own - is kept,
//             as is one whose journal records nothing to compare;
//   replace,
//   remove,
//   settings  when the kept file is in the backup folder, it is copied back
//             over the program file in one step (and stays there as well);
//             otherwise the file was never touched.
// Nothing is followed through a link: every path is walked from the program
// folder and the backup folder (platform::LookBelow). A kept file is put back
// only when it is a regular file inside the backup folder; a program path
// that leads through a link, or a link where a file was, is never written
// through. When the backup folder lies below the program folder, the folder
// that holds it (the "download" folder) is the updater's own: a journal that
// names a path inside it is refused whole, before anything is done.
// Doing it again changes nothing, so a rollback cut short is finished by the
// next one. A step that cannot be undone does not stop the others. True when
// every step is undone and the changes are on disk.
bool TakeBack(const std::wstring& programDir, const std::wstring& backupDir, const std::vector<JournalStep>& steps);

}  // namespace install
