// Housekeeping of the "download" folder: the records of older installations
// taken away, those of the newest few kept.
#pragma once

#include <cstddef>
#include <string>

namespace install {

// Run after the installation of `installedVersion` was committed (its journal
// finished). Keeps, in the folder `folderName` below `programDir`, the entries
// of the `keep` newest installed versions (at least the installed one, which
// counts as the newest) and removes those of every other version that a
// finished or taken-back journal there names. Versions are ordered by the
// modification time of their newest finished journal, that is by when they
// were installed - never by their names; a version without a finished journal
// was never installed and is older than every one that was.
// A version's entries are the names (install_journal.h, extract.h)
//   <version>                         its version folder
//   <version>.old-<n>                 an earlier attempt's, moved aside
//   <version>.backup-<n>              a backup folder
//   <version>.backup-<n>.journal.finished, ....journal.rolled-back
// Never removed: an unfinished journal (<...>.journal) and its backup folder,
// a name that also belongs to a kept version, any other name (the lock file,
// the user's own files), a journal name that is not a file, and links: each
// entry is looked at and removed without following one (remove_tree.h), and
// a "download" that is itself a link is not looked into.
// True when everything due went; false when something stayed (a link inside
// a folder, a removal that failed) or the folder could not be read. Nothing
// here is a failure of the installation, which stays as it is.
bool PruneDownloads(const std::wstring& programDir, const std::wstring& folderName,
                    const std::wstring& installedVersion, std::size_t keep);

}  // namespace install
