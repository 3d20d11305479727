/*
 * Finds each file in the program's download folder that is named like an unfinished journal,
 * parses it and takes its installation back with TakeBack. The journal is then renamed with the
 * rolled-back suffix so that later starts pass it over. Journals are handled one by one: a failure
 * is logged and counted, the loop goes on, and that journal keeps its name for another try. The
 * folder itself and each journal are looked at without following links.
 */
#include "install/recovery.h"

#include <vector>

#include "install/install_files.h"
#include "install/install_journal.h"
#include "install/rollback.h"
#include "platform/files.h"
#include "platform/run_log.h"
#include "platform/text.h"

namespace install {

namespace {

// A journal is far smaller; anything larger is not one.
constexpr std::uint64_t kMaxJournalBytes = std::uint64_t{256} << 20;

bool EndsWith(const std::wstring& text, const std::wstring& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// True for "<version>.backup-<n>.journal"; `backup` is then its backup
// folder's name.
bool IsJournalName(const std::wstring& name, std::wstring& backup) {
  if (!EndsWith(name, kJournalSuffix)) return false;
  backup = name.substr(0, name.size() - std::wstring(kJournalSuffix).size());
  // Example: "2.0.backup-3.journal" leaves backup as "2.0.backup-3", and the text after ".backup-"
  // (8 characters) is "3". A mark at position 0 has no version before it. A number with more than
  // four digits or with any non-digit is refused.
  const size_t mark = backup.rfind(L".backup-");
  if (mark == std::wstring::npos || mark == 0) return false;
  const std::wstring number = backup.substr(mark + 8);
  if (number.empty() || number.size() > 4) return false;
  for (const wchar_t c : number)
    if (c < L'0' || c > L'9') return false;
  return true;
}

bool TakeBackJournal(const std::wstring& programDir, const std::wstring& folder, const std::wstring& name,
                     const std::wstring& backupName) {
  const wchar_t sep = platform::kPathSeparator;
  const std::wstring file = folder + sep + name;
  std::string bytes;
  std::vector<JournalStep> steps;
  if (platform::LookBelow(folder, name) != platform::EntryKind::kFile ||
      !platform::ReadWholeFile(file, bytes, kMaxJournalBytes) || !ParseJournal(bytes, steps))
    return false;
  // The journal is renamed only after every step is undone. A failed rollback therefore leaves the
  // journal unfinished for the next start, and undoing again there changes nothing already undone.
  if (!TakeBack(programDir, folder + sep + backupName, steps)) return false;
  return platform::MoveEntry(file, file + kRolledBackSuffix, true) && platform::FlushFile(folder);
}

}  // namespace

int RecoverInstall(const std::wstring& downloadFolder) {
  std::wstring programDir;
  if (!platform::GetCurrentFolder(programDir)) return COPY_FAILED;
  const std::wstring folder = programDir + platform::kPathSeparator + downloadFolder;
  switch (platform::LookBelow(programDir, downloadFolder)) {
    case platform::EntryKind::kFolder:
      break;
    case platform::EntryKind::kMissing:
    case platform::EntryKind::kFile:
      return 0;  // no journal can lie there
    default:
      return COPY_FAILED;  // a link may lead to journals that are not this folder's
  }
  std::vector<platform::FindData> entries;
  if (!platform::ListFolder(folder, entries)) return COPY_FAILED;
  bool ok = true;
  for (const platform::FindData& entry : entries) {
    std::wstring backupName;
    if (entry.isDirectory || !IsJournalName(entry.name, backupName)) continue;
    const bool back = TakeBackJournal(programDir, folder, entry.name, backupName);
    platform::LogEvent("recover", back ? "taken-back" : "failed", "journal=" + platform::WideToAnsi(entry.name));
    if (!back) ok = false;
  }
  return ok ? 0 : COPY_FAILED;
}

}  // namespace install
