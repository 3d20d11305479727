/*
 * Works out, without writing anything, the ordered journal steps and the disk room an installation
 * needs. PlanInstall resets the plan, checks the version folder, then feeds every entry to one
 * Planner and only after that every removal. The Planner remembers the folders and files already
 * planned, so each folder step appears once, before its content, and a repeated file entry updates
 * its earlier step. Any refusal returns false with the plan left partly filled.
 */
#include "install/install_plan.h"

#include <map>
#include <set>

#include "install/entry_names.h"
#include "install/patch/apply_patch.h"
#include "install/path_limit.h"
#include "platform/files.h"

namespace install {

namespace {

using platform::EntryKind;

// Files take whole blocks; this is the common block size.
constexpr std::uint64_t kBlock = 4096;
// The backup folder's name adds ".backup-<n>" to the version folder's.
constexpr size_t kBackupSuffixLength = 12;

// Splits on the platform separator only. "a\b" gives {"a","b"}, and a path with no separator, the
// empty one included, gives a single component.
std::vector<std::wstring> Components(const std::wstring& path) {
  std::vector<std::wstring> parts;
  size_t start = 0;
  for (size_t sep; (sep = path.find(platform::kPathSeparator, start)) != std::wstring::npos; start = sep + 1)
    parts.push_back(path.substr(start, sep - start));
  parts.push_back(path.substr(start));
  return parts;
}

class Planner {
 public:
  Planner(const std::wstring& programDir, const std::wstring& versionDir, const std::wstring& reserved,
          InstallPlan& plan)
      : m_programDir(programDir), m_versionDir(versionDir), m_reserved(FoldCase(reserved)), m_plan(plan) {}

  bool Remove(const DeltaRemoval& removal) {
    // Removals are compared, case-folded, against the reserved folder by their first component;
    // one that lands there refuses the whole plan.
    if (!m_reserved.empty() && FoldCase(Components(removal.path).front()) == m_reserved) return false;
    if (m_files.count(removal.path) || m_folders.count(removal.path)) return false;  // installed as well
    FileDigest digest;
    // Only the old version's own file goes.
    if (!DigestOfFile(m_programDir, removal.path, digest) || digest.size != removal.size ||
        digest.hash != removal.hash)
      return true;
    // The kept copy lies below the backup folder, whose name is the version folder's plus the
    // backup suffix, so its length is checked too.
    if (m_versionDir.size() + 1 + removal.path.size() + kBackupSuffixLength > kMaxPath) return false;
    m_plan.steps.push_back({JournalStep::Kind::kRemove, removal.path});
    return true;
  }

  bool Add(const PackageEntry& entry) {
    if (entry.path.empty()) return true;  // the version folder itself
    const std::vector<std::wstring> parts = Components(entry.path);
    // For a file, the last component is its own name and is not tested for a leading dot. "a/.cfg"
    // gives folders = 1, so ".cfg" is installed, while ".git/x" is left out.
    const size_t folders = entry.isFolder ? parts.size() : parts.size() - 1;
    for (size_t i = 0; i < folders; ++i)
      if (parts[i].front() == L'.') return true;  // left out with its content
    if (!m_reserved.empty() && FoldCase(parts.front()) == m_reserved) return false;

    const wchar_t sep = platform::kPathSeparator;
    if (m_programDir.size() + 1 + entry.path.size() > kMaxPath || m_versionDir.size() + 1 + entry.path.size() > kMaxPath)
      return false;
    std::uint64_t size = 0;
    // The size reported here for a file is compared with the entry's own in AddFile.
    const EntryKind source = platform::LookBelow(m_versionDir, entry.path, &size);
    if (source != (entry.isFolder ? EntryKind::kFolder : EntryKind::kFile)) return false;

    std::wstring folder;
    // Every ancestor goes through AddFolder in turn. For "a\b\c.txt" that is "a", then "a\b", so
    // folder steps come before the file's step.
    for (size_t i = 0; i < folders; ++i) {
      folder += (i > 0 ? std::wstring(1, sep) : std::wstring()) + parts[i];
      if (!AddFolder(folder)) return false;
    }
    return entry.isFolder || AddFile(entry, size);
  }

 private:
  bool AddFolder(const std::wstring& folder) {
    // A folder already seen is not looked at again and adds no step.
    if (!m_folders.insert(folder).second) return true;
    switch (platform::LookBelow(m_programDir, folder)) {
      case EntryKind::kFolder:
        return true;
      case EntryKind::kMissing:
        m_plan.steps.push_back({JournalStep::Kind::kFolder, folder});
        return true;
      default:
        return false;  // a file or a link where the folder goes, or a link above it
    }
  }

  bool AddFile(const PackageEntry& entry, std::uint64_t size) {
    if (size != entry.size) return false;  // not what was unpacked
    // Only size and CRC change here; the kind and checked flag stay as the first entry decided
    // them, and the bytes are not counted twice.
    if (const auto planned = m_files.find(entry.path); planned != m_files.end()) {
      JournalStep& step = m_plan.steps[planned->second];
      step.size = entry.size;  // the later entry replaces the earlier one
      step.crc = entry.crc;
      return true;
    }
    JournalStep step{JournalStep::Kind::kFile, entry.path};
    switch (platform::LookBelow(m_programDir, entry.path)) {
      case EntryKind::kMissing:
        step.checked = true;
        step.size = entry.size;
        step.crc = entry.crc;
        break;
      case EntryKind::kFile:
        if (m_versionDir.size() + 1 + entry.path.size() + kBackupSuffixLength > kMaxPath) return false;
        step.kind = JournalStep::Kind::kReplace;
        break;
      default:
        return false;  // a folder is never replaced by a file, nor is anything written through a link
    }
    m_files.emplace(entry.path, m_plan.steps.size());
    m_plan.steps.push_back(step);
    // Rounded up to whole blocks: 5000 bytes count as 8192, 4096 as 4096, and 0 as 0.
    m_plan.bytes += (size + kBlock - 1) / kBlock * kBlock;
    return true;
  }

  const std::wstring& m_programDir;
  const std::wstring& m_versionDir;
  const std::wstring m_reserved;
  InstallPlan& m_plan;
  std::set<std::wstring> m_folders;
  std::map<std::wstring, size_t> m_files;  // planned file steps by path
};

}  // namespace

bool PlanInstall(const std::wstring& programDir, const std::wstring& versionDir, const PackageEntries& entries,
                 const std::wstring& reservedFolder, InstallPlan& plan, const std::vector<DeltaRemoval>& removals) {
  plan = InstallPlan{};
  // An empty relative path makes LookBelow look at the version folder itself.
  if (platform::LookBelow(versionDir, L"") != EntryKind::kFolder) return false;
  Planner planner(programDir, versionDir, reservedFolder, plan);
  // Entries come first so that Remove can see every path that is also installed.
  for (const PackageEntry& entry : entries)
    if (!planner.Add(entry)) return false;
  for (const DeltaRemoval& removal : removals)
    if (!planner.Remove(removal)) return false;
  return true;
}

}  // namespace install
