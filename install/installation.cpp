#include "install/installation.h"

#include <set>

#include "install/fault_seam.h"
#include "install/install_files.h"
#include "install/install_plan.h"
#include "install/path_below.h"
#include "install/rollback.h"
#include "platform/files.h"
#include "platform/run_log.h"
#include "platform/text.h"

namespace install {

namespace {

// The journal itself takes room as well; a little more than it needs.
std::uint64_t JournalBytes(const std::vector<JournalStep>& steps) {
  std::uint64_t bytes = 4096;
  for (const JournalStep& s : steps) bytes += 32 + 8 * s.path.size();
  return bytes;
}

std::wstring FolderOf(const std::wstring& path) {
  const size_t sep = path.rfind(platform::kPathSeparator);
  return sep == std::wstring::npos ? std::wstring() : path.substr(0, sep);
}

// A relative path made plain: "." components left out; empty when it is
// absolute, climbs out with "..", or names nothing.
std::wstring PlainRelative(const std::wstring& path) {
  std::wstring out, component;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != platform::kPathSeparator && path[i] != L'/') {
      component += path[i];
      continue;
    }
    if (component.empty() && i == 0) return {};  // absolute
    if (component != L"." && !component.empty()) {
      if (!platform::IsPlainName(component)) return {};
      if (!out.empty()) out += platform::kPathSeparator;
      out += component;
    }
    component.clear();
  }
  return out;
}

// Makes the folders of the backup folder's tree above `relative` as needed.
class BackupTree {
 public:
  explicit BackupTree(const std::wstring& root) : m_root(root) {}

  bool MakeParents(const std::wstring& relative) {
    const std::wstring parent = FolderOf(relative);
    if (parent.empty() || m_made.count(parent)) return true;
    if (!MakeParents(parent)) return false;
    const std::wstring dir = m_root + platform::kPathSeparator + parent;
    const platform::EntryKind there = platform::LookBelow(m_root, parent);
    if (there != platform::EntryKind::kFolder && (there != platform::EntryKind::kMissing || !platform::CreateFolder(dir)))
      return false;
    m_made.insert(parent);
    fault::StepTaken();
    return true;
  }
  const std::set<std::wstring>& Made() const { return m_made; }

 private:
  std::wstring m_root;
  std::set<std::wstring> m_made;
};

// Moves the program file `target` aside to `kept`. Where it cannot be moved
// (the backup folder lies on another file system) it is copied there and
// removed; should the removal fail, the copy goes again, so that a kept file
// always means its original may have changed.
bool MoveAside(const std::wstring& target, const std::wstring& kept) {
  if (platform::MoveEntry(target, kept, false)) return true;
  if (!platform::KeepCopy(target, kept)) return false;
  if (platform::RemoveFile(target)) return true;
  platform::RemoveFile(kept);
  return false;
}

// Whether `relative` below `base` is, right now, what the step expects there,
// reached without a link on the way.
bool Is(const std::wstring& base, const std::wstring& relative, platform::EntryKind kind) {
  return platform::LookBelow(base, relative) == kind;
}

}  // namespace

int Installation::Install(const std::wstring& programDir, const std::wstring& versionDir,
                          const PackageEntries& entries, const std::vector<DeltaRemoval>& removals) {
  if (m_bOpen) return COPY_FAILED;
  m_strProgramDir = programDir;
  while (m_strProgramDir.size() > 1 && m_strProgramDir.back() == platform::kPathSeparator)
    m_strProgramDir.pop_back();
  std::wstring source = versionDir;
  while (source.size() > 1 && source.back() == platform::kPathSeparator) source.pop_back();
  const std::wstring sourceRelative = RelativeBelow(m_strProgramDir, source);

  // The version folder and the folder holding it are the updater's own, and
  // must be reached from the program folder without a link.
  if (!sourceRelative.empty() && !Is(m_strProgramDir, sourceRelative, platform::EntryKind::kFolder))
    return COPY_FAILED;
  const std::wstring reserved = sourceRelative.substr(0, sourceRelative.find(platform::kPathSeparator));

  // Nothing is written unless all of it can be done.
  InstallPlan plan;
  if (!PlanInstall(m_strProgramDir, source, entries, reserved, plan, removals)) {
    platform::LogEvent("install", "refused", "reason=plan");
    return COPY_FAILED;
  }
  std::uint64_t free = 0;
  if (!platform::FreeDiskSpace(m_strProgramDir, free) || free < plan.bytes + JournalBytes(plan.steps)) {
    platform::LogEvent("install", "refused",
                       "reason=no-room need=" + std::to_string(plan.bytes + JournalBytes(plan.steps)) +
                           " free=" + std::to_string(free));
    return COPY_FAILED;
  }

  m_bOpen = true;
  if (!m_journal.Create(source, sourceRelative)) return Fail();
  platform::LogEvent("install", "begun",
                     "journal=" + platform::WideToAnsi(m_journal.File()) + " steps=" + std::to_string(plan.steps.size()));
  fault::StepTaken();
  // Every step is on disk before the first is taken.
  m_steps.insert(m_steps.end(), plan.steps.begin(), plan.steps.end());
  if (!m_journal.Append(plan.steps)) return Fail();
  fault::StepTaken();

  const wchar_t sep = platform::kPathSeparator;
  BackupTree backup(m_journal.BackupDir());
  std::set<std::wstring> folders{m_strProgramDir, m_journal.BackupDir()};
  for (const JournalStep& step : plan.steps) {
    const std::wstring target = m_strProgramDir + sep + step.path;
    folders.insert(FolderOf(target));
    switch (step.kind) {
      case JournalStep::Kind::kFolder:
        if (!Is(m_strProgramDir, step.path, platform::EntryKind::kMissing) || !platform::CreateFolder(target))
          return Fail();
        fault::StepTaken();
        continue;
      case JournalStep::Kind::kReplace:
      case JournalStep::Kind::kRemove:
        if (!Is(m_strProgramDir, step.path, platform::EntryKind::kFile) || !backup.MakeParents(step.path) ||
            fault::Hit(fault::Point::kKeepOld) || !MoveAside(target, m_journal.BackupDir() + sep + step.path))
          return Fail();
        fault::StepTaken();
        if (step.kind == JournalStep::Kind::kRemove) continue;
        break;
      default:
        break;
    }
    if (!Is(source, step.path, platform::EntryKind::kFile) ||
        !Is(m_strProgramDir, step.path, platform::EntryKind::kMissing) ||
        !platform::CopyFileNew(source + sep + step.path, target) || fault::Hit(fault::Point::kFileCopy))
      return Fail();
    fault::StepTaken();
  }
  for (const std::wstring& made : backup.Made()) folders.insert(m_journal.BackupDir() + sep + made);
  // Every installed file and its folder are on disk before anything can
  // record the new version.
  if (!platform::FlushFileSystems(std::vector<std::wstring>(folders.begin(), folders.end()))) return Fail();
  fault::StepTaken();
  return 0;
}

int Installation::KeepSettings(const std::wstring& file) {
  if (!m_bOpen) return COPY_FAILED;
  const std::wstring relative = PlainRelative(file);
  if (relative.empty()) return Fail();
  const JournalStep step{JournalStep::Kind::kSettings, relative};
  m_steps.push_back(step);
  if (!m_journal.Append({step})) return Fail();
  fault::StepTaken();
  const wchar_t sep = platform::kPathSeparator;
  m_strSettingsFile = m_strProgramDir + sep + relative;
  const std::wstring kept = m_journal.BackupDir() + sep + relative;
  if (!Is(m_strProgramDir, relative, platform::EntryKind::kFile)) return Fail();
  // Kept already when the package itself replaced the file.
  if (!platform::EntryExists(kept)) {
    BackupTree backup(m_journal.BackupDir());
    if (!backup.MakeParents(relative) || !platform::KeepCopy(m_strSettingsFile, kept) ||
        !platform::FlushFile(FolderOf(kept)))
      return Fail();
    fault::StepTaken();
  }
  return 0;
}

int Installation::Commit() {
  if (!m_bOpen) return COPY_FAILED;
  if (!m_strSettingsFile.empty() &&
      (!platform::FlushFile(m_strSettingsFile) || !platform::FlushFile(FolderOf(m_strSettingsFile))))
    return Fail();
  // The last step: once it is on disk the installation stays.
  if (!m_journal.Finish()) return Fail();
  m_bOpen = false;
  return 0;
}

int Installation::RollBack() {
  if (!m_bOpen) return 0;
  const bool undone = TakeBack(m_strProgramDir, m_journal.BackupDir(), m_steps);
  // Marked only when everything is back: otherwise the next start tries again.
  if (!undone || (!m_journal.File().empty() && !m_journal.RolledBack())) return COPY_FAILED;
  m_bOpen = false;
  return 0;
}

int Installation::Fail() {
  // Read before the rollback's own calls replace it.
  const std::uint32_t error = platform::LastErrorCode();
  const int undone = RollBack();
  platform::LogEvent("install", undone == 0 ? "rolled-back" : "rollback-failed",
                     "error=" + std::to_string(error) + " journal=" + platform::WideToAnsi(m_journal.File()));
  return COPY_FAILED;
}

}  // namespace install
