/*
 * Removes entries of the downloads folder that belong to older versions, keeping the installed one
 * and the newest installed others, up to keep in all. A first pass reads journal names: plain
 * journals mark unfinished work, and finished or rolled-back records name a version through their
 * backup stem, with finished ones dating it. Versions are then ordered newest first and split into
 * kept and dropped. A second pass removes each entry owned by a dropped version and no kept one.
 */
#include "install/prune_downloads.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "install/install_journal.h"
#include "install/remove_tree.h"
#include "platform/files.h"

namespace install {

namespace {

bool EndsWith(const std::wstring& text, const std::wstring& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool AllDigits(const std::wstring& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

// True when `name` is `version` + `mark` + a number.
bool IsNumbered(const std::wstring& name, const std::wstring& version, const std::wstring& mark) {
  return name.size() > version.size() + mark.size() && name.compare(0, version.size(), version) == 0 &&
         name.compare(version.size(), mark.size(), mark) == 0 && AllDigits(name.substr(version.size() + mark.size()));
}

const std::wstring kBackupMark = L".backup-";
const std::wstring kOldMark = L".old-";
const std::wstring kFinished = std::wstring(kJournalSuffix) + kFinishedSuffix;
const std::wstring kRolledBack = std::wstring(kJournalSuffix) + kRolledBackSuffix;

// The journal suffix `name` ends with (finished or taken back), or none.
const std::wstring* RecordSuffix(const std::wstring& name) {
  if (EndsWith(name, kFinished)) return &kFinished;
  if (EndsWith(name, kRolledBack)) return &kRolledBack;
  return nullptr;
}

// The version a "<version>.backup-<n>" names; empty when `stem` is not one.
std::wstring VersionOfBackup(const std::wstring& stem) {
  // rfind takes the last mark, and a mark at 0 is refused so a version is never empty: ".backup-2"
  // names nothing.
  const size_t mark = stem.rfind(kBackupMark);
  if (mark == std::wstring::npos || mark == 0 || !AllDigits(stem.substr(mark + kBackupMark.size()))) return {};
  return stem.substr(0, mark);
}

// True when `name` is one of the entries of `version` listed in the header.
bool BelongsTo(const std::wstring& name, const std::wstring& version) {
  if (const std::wstring* suffix = RecordSuffix(name))
    return IsNumbered(name.substr(0, name.size() - suffix->size()), version, kBackupMark);
  return name == version || IsNumbered(name, version, kOldMark) || IsNumbered(name, version, kBackupMark);
}

}  // namespace

bool PruneDownloads(const std::wstring& programDir, const std::wstring& folderName,
                    const std::wstring& installedVersion, std::size_t keep) {
  // The downloads folder must be a folder reached below the program folder without a link, or
  // nothing is pruned.
  if (platform::LookBelow(programDir, folderName) != platform::EntryKind::kFolder) return false;
  std::vector<platform::FindData> entries;
  if (!platform::ListFolder(programDir + platform::kPathSeparator + folderName, entries)) return false;
  const auto below = [&](const std::wstring& name) { return folderName + platform::kPathSeparator + name; };

  // Every version the records name, with the time of its newest finished
  // journal (0: never installed); the backup folders of unfinished journals.
  std::map<std::wstring, std::uint64_t> installedAt;
  std::set<std::wstring> unfinished;
  for (const platform::FindData& entry : entries) {
    if (EndsWith(entry.name, kJournalSuffix)) {
      // Its stem is remembered so that the entry of that name is left alone in the second pass.
      unfinished.insert(entry.name.substr(0, entry.name.size() - std::wstring(kJournalSuffix).size()));
      continue;
    }
    const std::wstring* suffix = RecordSuffix(entry.name);
    if (suffix == nullptr) continue;
    const std::wstring version = VersionOfBackup(entry.name.substr(0, entry.name.size() - suffix->size()));
    std::uint64_t modified = 0;
    // Records that are not regular files are skipped; a rolled-back record still adds its version,
    // with time 0 when nothing finished dates it.
    if (version.empty() || platform::LookBelow(programDir, below(entry.name), nullptr, &modified) !=
                               platform::EntryKind::kFile)
      continue;
    std::uint64_t& time = installedAt[version];
    if (suffix == &kFinished) time = std::max(time, modified);
  }

  std::vector<std::pair<std::uint64_t, std::wstring>> order;
  for (const auto& [version, time] : installedAt)
    if (version != installedVersion) order.emplace_back(time, version);
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::wstring> kept{installedVersion};
  std::vector<std::wstring> dropped;
  for (const auto& [time, version] : order) {
    // A version with time 0 never finished and is always dropped; for example keep 2 with times 5,
    // 0 and 9 keeps the installed version and the one at 9.
    if (kept.size() < keep && time != 0)
      kept.push_back(version);
    else
      dropped.push_back(version);
  }

  bool all = true;
  for (const platform::FindData& entry : entries) {
    const std::wstring& name = entry.name;
    // Live journals and the entries their stems name are never touched.
    if (unfinished.count(name) != 0 || EndsWith(name, kJournalSuffix)) continue;
    const auto owns = [&](const std::wstring& version) { return BelongsTo(name, version); };
    // An entry goes only when a dropped version owns it and no kept version does, so a name
    // matching both is kept.
    if (std::none_of(dropped.begin(), dropped.end(), owns) || std::any_of(kept.begin(), kept.end(), owns)) continue;
    if (RecordSuffix(name) != nullptr && platform::LookBelow(programDir, below(name)) != platform::EntryKind::kFile)
      continue;
    // Removal goes on after a failure; the result is false if any tree could not be removed.
    all = RemoveTreeBelow(programDir, below(name)) && all;
  }
  return all;
}

}  // namespace install
