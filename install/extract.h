// The version folder and the unpacking of the package into it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "install/package_entries.h"
#include "install/patch/delta_manifest.h"
#include "install/unpack_record.h"

namespace install {

// A directory entry with exactly these attributes (directory + normal, none of
// read-only, hidden, system, archive) is made by the extraction loop itself,
// with all missing levels; other directory entries go to the archive reader.
inline constexpr uint32_t PLAIN_DIR_ATTRIBUTES = 0x90;

// Sets `downloadDir` to current directory + separator + `folderName` +
// separator + `newVersion`, and makes it a fresh folder of this run: the
// download folder is created when missing (it must be a folder, not a link),
// and whatever lies at the version folder already - a folder of an earlier
// attempt, or a file - is moved aside whole to the first free
// `<version>.old-<n>` beside it (nothing is deleted); a link there refuses
// the folder. Then `packageFile` (the
// package's bare file name on entry) becomes its full path inside that
// folder. False when the folder is refused: the current directory cannot be
// read, the version is empty, the version or the package file name is more
// than one plain name (holds a separator, or is "." or ".."), the download
// folder is no folder, a link is in the way, the old folder cannot be moved aside or the new one
// made, or the path is too long. `record`, when given, learns the levels this
// call made.
bool PrepareDownloadDir(const wchar_t* folderName, const std::wstring& newVersion, std::wstring& packageFile,
                        std::wstring& downloadDir, UnpackRecord* record = nullptr);
// The same below the folder `base` (a full path) in place of the current
// directory: the user's staging folder, for a program folder the user cannot
// write.
bool PrepareDownloadDirIn(const std::wstring& base, const wchar_t* folderName, const std::wstring& newVersion,
                          std::wstring& packageFile, std::wstring& downloadDir, UnpackRecord* record = nullptr);

// Unpacks every entry of the zip archive `archive` (an absolute path: it is
// opened from inside the folder) into `folder`. 0 = success; -1 = the
// routine's own failures, among them an archive without entries and a package
// refused before anything is written: an entry name that is absolute, has a
// ".." component or is not portable (entry_names.h), two entries that clash
// (one path in two letter cases, a file and a folder of one name, an entry in
// the place of the package file), a symbolic link, a path longer than
// kMaxPath, or more data than the disk of `folder` has room for; and, while
// unpacking, an entry whose path below `folder` leads through a link or
// meets something of the wrong kind. Any other value = the archive layer's
// code of the entry that failed, also for an archive whose entries overlap
// (refused before anything is written as well).
// A failure leaves nothing this run made: the files it wrote (also where they
// replaced files of an earlier attempt) and the folders it created are
// removed, never through a link; the package and what the run did not touch
// stay. The current directory is the folder while this runs and is restored
// on every path.
// On success `entries`, when given, lists what was unpacked, in the
// package's order, and then the package file itself when it lies in `folder`:
// the list the installation lays over the program folder.
//
// With `delta`, a delta package (one that holds a manifest, apply_delta.h) is
// applied against the installation in delta->programDir as part of the
// unpacking: its patched files join `entries`, delta->removals gets the files
// it removes, and a delta that does not fit or cannot be applied fails the
// unpacking (-1) and leaves nothing of it, as a broken entry does.
struct DeltaTarget {
  std::wstring programDir;
  std::vector<DeltaRemoval> removals;
};
int UnzipToFolder(const std::wstring& archive, const std::wstring& folder, PackageEntries* entries = nullptr,
                  DeltaTarget* delta = nullptr);

}  // namespace install
