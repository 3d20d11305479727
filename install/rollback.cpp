#include "install/rollback.h"

#include <set>

#include "install/fault_seam.h"
#include "platform/files.h"

namespace install {

namespace {

std::wstring FolderOf(const std::wstring& path) {
  const size_t sep = path.rfind(platform::kPathSeparator);
  return sep == std::wstring::npos ? path : path.substr(0, sep == 0 ? 1 : sep);
}

bool UndoFolder(const std::wstring& folder) {
  if (!platform::EntryExists(folder) || platform::RemoveFolder(folder)) return true;
  // Something that is not ours was put there since: it stays, and with it
  // the folder.
  std::vector<platform::FindData> entries;
  return platform::ListFolder(folder, entries) && !entries.empty();
}

}  // namespace

bool TakeBack(const std::wstring& programDir, const std::wstring& backupDir, const std::vector<JournalStep>& steps) {
  const wchar_t sep = platform::kPathSeparator;
  bool ok = true;
  std::set<std::wstring> touched{programDir};
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    const std::wstring target = programDir + sep + it->path;
    bool undone = true;
    switch (it->kind) {
      case JournalStep::Kind::kSource:
        continue;
      case JournalStep::Kind::kFolder:
        undone = UndoFolder(target);
        break;
      case JournalStep::Kind::kFile:
        undone = !platform::EntryExists(target) || platform::RemoveFile(target);
        break;
      case JournalStep::Kind::kReplace:
      case JournalStep::Kind::kSettings: {
        const std::wstring kept = backupDir + sep + it->path;
        undone = !platform::EntryExists(kept) || platform::PutBack(kept, target);
        break;
      }
    }
    ok = undone && ok;
    touched.insert(FolderOf(target));
    fault::StepTaken();
  }
  // Folders that were taken away themselves are flushed through their parents.
  std::vector<std::wstring> flush;
  for (const std::wstring& folder : touched)
    if (platform::EntryExists(folder)) flush.push_back(folder);
  return platform::FlushFileSystems(flush) && ok;
}

}  // namespace install
