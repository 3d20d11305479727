#include "install/install_plan.h"

#include "install/path_limit.h"
#include "platform/files.h"

namespace install {

namespace {

// Files take whole blocks; this is the common block size.
constexpr std::uint64_t kBlock = 4096;
// The backup folder's name adds ".backup-<n>" to the version folder's.
constexpr size_t kBackupSuffixLength = 12;

class Planner {
 public:
  Planner(const std::wstring& programDir, const std::wstring& versionDir, InstallPlan& plan)
      : m_programDir(programDir), m_versionDir(versionDir), m_plan(plan) {}

  // `relative` is a folder below both (empty for the top); `exists` tells
  // whether it exists in the program folder.
  bool Walk(const std::wstring& relative, bool exists) {
    const wchar_t sep = platform::kPathSeparator;
    std::vector<platform::FindData> entries;
    if (!platform::ListFolder(relative.empty() ? m_versionDir : m_versionDir + sep + relative, entries)) return false;
    for (const platform::FindData& entry : entries) {
      if (entry.isDirectory && entry.name.front() == L'.') continue;
      const std::wstring rel = relative.empty() ? entry.name : relative + sep + entry.name;
      const std::wstring target = m_programDir + sep + rel;
      const std::wstring source = m_versionDir + sep + rel;
      if (target.size() > kMaxPath || source.size() > kMaxPath) return false;
      platform::FindData there;
      const bool found = exists && platform::FindFirstEntry(target, there);
      // A link that leads nowhere is moved aside like a file.
      const bool dangling = exists && !found && platform::EntryExists(target);
      if (entry.isDirectory) {
        if (found && !there.isDirectory) return false;  // a file where the folder goes
        if (dangling) return false;
        if (!found) m_plan.steps.push_back({JournalStep::Kind::kFolder, rel});
        if (!Walk(rel, found)) return false;
        continue;
      }
      if (found && there.isDirectory) return false;  // a folder is never replaced by a file
      if (found || dangling) {
        if (source.size() + kBackupSuffixLength > kMaxPath) return false;
        m_plan.steps.push_back({JournalStep::Kind::kReplace, rel});
      } else {
        m_plan.steps.push_back({JournalStep::Kind::kFile, rel});
      }
      std::uint64_t size = 0;
      if (!platform::FileSize(source, size)) return false;
      m_plan.bytes += (size + kBlock - 1) / kBlock * kBlock;
    }
    return true;
  }

 private:
  const std::wstring& m_programDir;
  const std::wstring& m_versionDir;
  InstallPlan& m_plan;
};

}  // namespace

bool PlanInstall(const std::wstring& programDir, const std::wstring& versionDir, InstallPlan& plan) {
  plan = InstallPlan{};
  return Planner(programDir, versionDir, plan).Walk(std::wstring(), true);
}

}  // namespace install
