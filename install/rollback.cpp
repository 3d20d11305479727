#include "install/rollback.h"

#include <set>

#include "install/entry_names.h"
#include "install/fault_seam.h"
#include "install/package_entries.h"
#include "install/path_below.h"
#include "platform/files.h"

namespace install {

namespace {

using platform::EntryKind;

std::wstring FolderOf(const std::wstring& path) {
  const size_t sep = path.rfind(platform::kPathSeparator);
  return sep == std::wstring::npos ? path : path.substr(0, sep == 0 ? 1 : sep);
}

bool UndoFolder(const std::wstring& programDir, const std::wstring& path) {
  switch (platform::LookBelow(programDir, path)) {
    case EntryKind::kMissing:
      return true;
    case EntryKind::kFolder:
      break;
    case EntryKind::kBlocked:
      return false;  // ours may lie behind a link: it cannot be reached safely
    default:
      return true;  // something else was put there since, and it is not ours
  }
  const std::wstring folder = programDir + platform::kPathSeparator + path;
  if (platform::RemoveFolder(folder)) return true;
  // Something that is not ours was put there since: it stays, and with it
  // the folder.
  std::vector<platform::FindData> entries;
  return platform::ListFolder(folder, entries) && !entries.empty();
}

bool UndoFile(const std::wstring& programDir, const JournalStep& step) {
  switch (platform::LookBelow(programDir, step.path)) {
    case EntryKind::kMissing:
      return true;
    case EntryKind::kFile:
      break;
    case EntryKind::kBlocked:
      return false;
    default:
      return true;  // not a file we wrote
  }
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  if (!step.checked || !FileChecksum(programDir, step.path, size, crc) || size != step.size || crc != step.crc)
    return true;  // not what we wrote: it stays
  return platform::RemoveFile(programDir + platform::kPathSeparator + step.path);
}

bool UndoReplace(const std::wstring& programDir, const std::wstring& backupDir, const std::wstring& path) {
  switch (platform::LookBelow(backupDir, path)) {
    case EntryKind::kMissing:
      return true;  // never moved aside, so never touched
    case EntryKind::kFile:
      break;
    default:
      return false;  // what lies there is not what we kept
  }
  const EntryKind target = platform::LookBelow(programDir, path);
  if (target == EntryKind::kBlocked || target == EntryKind::kFolder || target == EntryKind::kOther) return false;
  const wchar_t sep = platform::kPathSeparator;
  return platform::PutBack(backupDir + sep + path, programDir + sep + path);
}

// The folder below `programDir` that holds `backupDir`, or empty.
std::wstring UpdaterFolderOf(const std::wstring& programDir, const std::wstring& backupDir) {
  const std::wstring relative = RelativeBelow(programDir, FolderOf(backupDir));
  return relative.substr(0, relative.find(platform::kPathSeparator));
}

bool NamesUpdaterFolder(const std::wstring& folder, const std::wstring& path) {
  if (folder.empty()) return false;
  const std::wstring first = path.substr(0, path.find(platform::kPathSeparator));
  return FoldCase(first) == FoldCase(folder);
}

}  // namespace

bool TakeBack(const std::wstring& programDir, const std::wstring& backupDir, const std::vector<JournalStep>& steps) {
  const wchar_t sep = platform::kPathSeparator;
  // A journal that reaches into the updater's own folder, or a backup folder
  // that is reached through a link, is not acted on at all.
  const std::wstring updaterFolder = UpdaterFolderOf(programDir, backupDir);
  for (const JournalStep& step : steps)
    if (step.kind != JournalStep::Kind::kSource && NamesUpdaterFolder(updaterFolder, step.path)) return false;
  const std::wstring backupBelow = RelativeBelow(programDir, backupDir);
  if (!backupBelow.empty()) {
    const EntryKind backup = platform::LookBelow(programDir, backupBelow);
    if (backup != EntryKind::kFolder && backup != EntryKind::kMissing) return false;
  }

  bool ok = true;
  std::set<std::wstring> touched{programDir};
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    bool undone = true;
    switch (it->kind) {
      case JournalStep::Kind::kSource:
        continue;
      case JournalStep::Kind::kFolder:
        undone = UndoFolder(programDir, it->path);
        break;
      case JournalStep::Kind::kFile:
        undone = UndoFile(programDir, *it);
        break;
      case JournalStep::Kind::kReplace:
      case JournalStep::Kind::kRemove:
      case JournalStep::Kind::kSettings:
        undone = UndoReplace(programDir, backupDir, it->path);
        break;
    }
    ok = undone && ok;
    touched.insert(FolderOf(programDir + sep + it->path));
    fault::StepTaken();
  }
  // Folders that were taken away themselves are flushed through their parents.
  std::vector<std::wstring> flush;
  for (const std::wstring& folder : touched)
    if (platform::EntryExists(folder)) flush.push_back(folder);
  return platform::FlushFileSystems(flush) && ok;
}

}  // namespace install
