#include "install/remove_tree.h"

#include <vector>

#include "platform/files.h"

namespace install {

bool RemoveTreeBelow(const std::wstring& base, const std::wstring& relative) {
  const std::wstring path = base + platform::kPathSeparator + relative;
  switch (platform::LookBelow(base, relative)) {
    case platform::EntryKind::kMissing:
      return true;
    case platform::EntryKind::kFile:
      if (platform::RemoveFile(path)) return true;
      // Windows refuses to remove a read-only file; the backups keep the
      // attributes of the files they were.
      return platform::SetAttributes(path, platform::kAttrNormal) && platform::RemoveFile(path);
    case platform::EntryKind::kFolder: {
      std::vector<platform::FindData> entries;
      if (!platform::ListFolder(path, entries)) return false;
      bool all = true;
      for (const platform::FindData& entry : entries)
        all = RemoveTreeBelow(base, relative + platform::kPathSeparator + entry.name) && all;
      return all && platform::RemoveFolder(path);
    }
    default:
      return false;  // a link, or something the updater never makes
  }
}

}  // namespace install
