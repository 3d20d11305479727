// The install journal: what an installation is about to change in the program
// folder, written down and flushed to disk before the change is made, so that
// an installation cut short - by a failure, a killed process or a power cut -
// can be taken back, by the same run or by the next one.
//
// Where it lies: beside the version folder download/<version>. The old content
// of every file the installation replaces is moved into the backup folder
// download/<version>.backup-<n> (n the first number not in use), at the same
// path below it as in the program folder; the journal is the file
// download/<version>.backup-<n>.journal. A finished installation renames it to
// <...>.journal.finished, one that was taken back to <...>.journal.rolled-back;
// both stay as records, with the backup folder. A file named <...>.journal is
// thus an installation that did not end, and the next start takes it back.
//
// Format: lines of text ending in "\n", each line
//   <kind> <path> <check>
// (the header has no path). <check> is 8 lowercase hex digits of the FNV-1a
// hash of everything before the space in front of it. Kinds, in the order the
// installation writes them:
//   updater-install-journal-1   the header, first line
//   source <path>    the version folder being installed (for the reader only)
//   folder <path>    a folder that did not exist and is created
//   file <path> <size> <crc>
//                    a file that did not exist and is created: the length (in
//                    decimal) and CRC-32 (8 lowercase hex digits) of what the
//                    installation writes there, so that taking it back removes
//                    only that file and never one that someone else put there
//                    or changed since. A journal of an older updater has no
//                    size and CRC; such a file is kept when taken back.
//   replace <path>   a file that existed: moved into the backup folder, then a
//                    new file is written in its place
//   remove <path>    a file the new version no longer has: moved into the
//                    backup folder, nothing in its place
//   settings <path>  the settings file, about to be written: a copy of it is
//                    kept in the backup folder (unless a replace step already
//                    moved its old content there)
// Paths are relative to the program folder, components separated by "/",
// every character outside "!".."~" and every "%" written as "%" + hex digits +
// ";". Each component must be a plain name (platform::IsPlainName): a journal
// never names anything outside the program folder and the backup folder, and
// taking it back refuses one that names a path inside the "download" folder
// (rollback.h).
//
// Every step is planned and written before the first is taken, so a journal
// may name steps that were never taken; taking a step back is made so that it
// is right either way (see rollback.h). A last line cut short (the process
// died while writing it) is ignored, since no step is taken before the whole
// journal is on disk; a damaged line anywhere else makes the journal
// unreadable.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"

namespace install {

struct JournalStep {
  enum class Kind { kSource, kFolder, kFile, kReplace, kRemove, kSettings };
  Kind kind;
  // Relative to the program folder (to the backup folder for a kept file),
  // with the platform's separators.
  std::wstring path;
  // A file step: what the installation writes, when the journal says so.
  bool checked = false;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
};

// The journal's file names, derived from the backup folder's path.
std::wstring JournalFileOf(const std::wstring& backupDir);
inline constexpr wchar_t kJournalSuffix[] = L".journal";
inline constexpr wchar_t kFinishedSuffix[] = L".finished";
inline constexpr wchar_t kRolledBackSuffix[] = L".rolled-back";

// One line of the journal for `step`, "\n" included.
std::string JournalLine(const JournalStep& step);
// The header line.
std::string JournalHeader();

// Reads a journal's bytes. False when they are not a journal or a line other
// than a cut-short last one is damaged (see the format above). Bytes without
// a whole line are a journal of no steps: the process died before any step.
bool ParseJournal(const std::string& bytes, std::vector<JournalStep>& steps);

// Writes the journal of one installation.
// Call order: Create, Append (any number of times), then Finish or
// RolledBack. An object destroyed without either leaves the journal as it is:
// an unfinished installation for the next start.
class InstallJournal {
 public:
  InstallJournal() = default;
  InstallJournal(const InstallJournal&) = delete;
  InstallJournal& operator=(const InstallJournal&) = delete;

  // Makes the backup folder and the journal for the version folder
  // `versionDir`, whose path below the program folder is `versionRelative`
  // (empty when it lies elsewhere), and writes the header and the source
  // step, flushed. False when either
  // could not be made; nothing is left then but possibly the empty backup
  // folder.
  bool Create(const std::wstring& versionDir, const std::wstring& versionRelative);
  // Writes the steps and flushes the journal; true only when they are on
  // disk. After a false, the journal may end in a cut-short line.
  bool Append(const std::vector<JournalStep>& steps);
  // Marks the installation finished: the journal is closed and renamed, and
  // the rename flushed.
  bool Finish();
  // Marks the installation taken back in the same way.
  bool RolledBack();

  const std::wstring& BackupDir() const { return m_strBackupDir; }
  const std::wstring& File() const { return m_strFile; }
  bool IsOpen() const { return m_file.IsOpen(); }

 private:
  bool Rename(const wchar_t* suffix);

  std::wstring m_strBackupDir;
  std::wstring m_strFile;
  platform::OutputFile m_file;
};

}  // namespace install
