/*
 * Creates chains of folders and splits paths into their leading parts. CreateDirTree lists a
 * path's levels shortest first and, unless the path already exists, hands each level to MakeLevel.
 * CreateParentDirs hands MakeLevel the folders above an entry name, which PathPrefixes cuts out.
 * An optional UnpackRecord is asked first and told what was made or found.
 */
#include "install/dir_tree.h"

#include <deque>

#include "install/path_limit.h"
#include "install/unpack_record.h"
#include "platform/files.h"

namespace install {

namespace {

// Makes one folder whose parent exists, unless the record knows it already.
void MakeLevel(const std::wstring& dir, UnpackRecord* record, bool lookFirst) {
  if (record != nullptr && record->IsKnownFolder(dir)) return;
  // With lookFirst false, creation is just tried. A folder that was already there, or a creation
  // that failed, counts as known rather than made, so the record learns as created only what this
  // call made.
  const bool made = !(lookFirst && IsDirectory(dir)) && platform::CreateFolder(dir);
  if (record == nullptr) return;
  if (made)
    record->FolderCreated(dir);
  else
    record->KnownFolder(dir);
}

}  // namespace

int CreateDirTree(const std::wstring& path, UnpackRecord* record) {
  if (path.size() > kMaxPath) return 0;
  if (record != nullptr && record->IsKnownFolder(path)) return 1;

  const wchar_t sep = platform::kPathSeparator;
  std::deque<std::wstring> levels{path};
  std::wstring text = path;
  size_t pos = text.rfind(sep);
  // Example: "C:\a\b" yields the levels "C:", "C:\a" and "C:\a\b", and the loop ends with pos npos
  // and text "C:". For "\a\b" the loop stops at pos 0, which marks the path as absolute.
  while (pos != std::wstring::npos && pos > 0) {
    text.resize(pos);
    levels.push_front(text);
    pos = text.rfind(sep);
  }

  platform::FindData found;
  if (platform::FindFirstEntry(path, found)) {
    // Every level of an existing path exists as well.
    if (record != nullptr)
      for (const std::wstring& level : levels) record->KnownFolder(level);
    return 1;
  }
  // Without a separator left, the first component tells: "C:" starts an
  // absolute path, anything else a relative one that we do not place.
  if (pos == std::wstring::npos && (text.empty() || text.back() != L':')) return 0;

  for (const std::wstring& level : levels) MakeLevel(level, record, false);
  return 1;
}

int CreateParentDirs(const std::wstring& folder, const std::wstring& name, UnpackRecord* record) {
  const wchar_t sep = platform::kPathSeparator;
  std::wstring copy = name;
  SlashToBackslash(copy);
  // Example: "a/b/c.txt" yields "a" and "a\b", so folder\a and folder\a\b are made, but never a
  // folder of the file's own name.
  for (const std::wstring& prefix : PathPrefixes(copy, std::wstring_view(&sep, 1)))
    MakeLevel(prefix.front() == sep ? folder + prefix : folder + sep + prefix, record, true);
  return 1;
}

std::vector<std::wstring> PathPrefixes(std::wstring_view text, std::wstring_view separator) {
  std::vector<std::wstring> prefixes;
  if (separator.empty()) return prefixes;
  size_t start = 0;
  // Example: "a//b/c" with "/" gives "a" and "a//b".
  for (size_t pos; (pos = text.find(separator, start)) != std::wstring_view::npos; start = pos + separator.size())
    if (pos != start) prefixes.emplace_back(text.substr(0, pos));
  return prefixes;
}

void SlashToBackslash(std::wstring& path) {
  for (wchar_t& c : path)
    if (c == L'/' || c == L'\\') c = platform::kPathSeparator;
}

bool IsDirectory(const std::wstring& path) {
  platform::FindData found;
  return platform::FindFirstEntry(path, found) && found.isDirectory;
}

}  // namespace install
