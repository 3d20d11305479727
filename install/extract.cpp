#include "install/extract.h"

#include <climits>
#include <utility>

#include "install/archive_reader.h"
#include "install/dir_tree.h"
#include "install/entry_names.h"
#include "install/path_limit.h"
#include "install/scope_exit.h"
#include "install/unpack_record.h"
#include "platform/files.h"

namespace install {

namespace {

constexpr uint32_t kUnixTypeMask = 0170000;
constexpr uint32_t kUnixSymbolicLink = 0120000;

// The folder that holds `path` and its file name, split at its last
// separator of either kind; no separator: an empty folder.
std::pair<std::wstring, std::wstring> SplitPath(const std::wstring& path) {
  const size_t at = path.find_last_of(L"/\\");
  if (at == std::wstring::npos) return {std::wstring(), path};
  return {path.substr(0, at), path.substr(at + 1)};
}

std::wstring WithoutTrailingSeparators(std::wstring path) {
  while (path.size() > 1 && (path.back() == L'/' || path.back() == L'\\')) path.pop_back();
  return path;
}

// Looks at every entry before anything is written, so that a package that
// would write outside `folder`, create a link, overrun the path limit, unpack
// differently on another platform, replace the package itself or not fit on
// the disk is refused whole rather than half unpacked.
int CheckPackage(ArchiveReader& reader, int count, const std::wstring& archive, const std::wstring& folder) {
  if (const int rc = reader.CheckEntries()) return rc;
  EntryNameSet names;
  // The package lies in the folder it is unpacked into; no entry may take its
  // place (relative: it is opened from inside the folder).
  const auto [archiveFolder, archiveName] = SplitPath(archive);
  if (archiveFolder.empty() || FoldCase(WithoutTrailingSeparators(archiveFolder)) ==
                                   FoldCase(WithoutTrailingSeparators(folder)))
    names.Reserve(archiveName);

  uint64_t total = 0;
  for (int i = 0; i < count; ++i) {
    ZipEntryInfo info;
    if (const int rc = reader.GetEntryInfo(i, info)) return rc;
    if (!IsSafeEntryName(info.name) || !IsPortableEntryName(info.name)) return -1;
    if ((info.unixMode & kUnixTypeMask) == kUnixSymbolicLink) return -1;
    if (folder.size() + 1 + info.name.size() > kMaxPath) return -1;
    const bool isFolder = IsFolderName(info.name, info.attributes & platform::kAttrDirectory);
    // A file needs a name of its own after the last separator.
    if (!isFolder && (info.name.empty() || SplitPath(info.name).second == L".")) return -1;
    if (!names.Add(info.name, isFolder)) return -1;
    if (!isFolder) total = total > UINT64_MAX - info.uncompressedSize ? UINT64_MAX : total + info.uncompressedSize;
  }
  // A disk that cannot tell its free space is not refused for it.
  uint64_t free = 0;
  if (platform::FreeDiskSpace(folder, free) && total > free) return -1;
  return 0;
}

// Unpacks from inside `folder`, which exists; what it makes goes into `record`.
int UnpackInto(const std::wstring& archive, const std::wstring& folder, UnpackRecord& record) {
  std::wstring saved;
  if (!platform::GetCurrentFolder(saved)) return -1;  // it could not be restored
  if (!platform::SetCurrentFolder(folder)) return -1;  // the entries would land elsewhere
  const ScopeExit restore([&saved] { platform::SetCurrentFolder(saved); });

  ArchiveReader reader;  // closed before the directory is restored
  if (!reader.OpenArchive(archive)) return -1;
  ZipEntryInfo overall;
  reader.GetEntryInfo(-1, overall);
  const int count = overall.index;
  if (count == 0) return -1;
  if (const int rc = CheckPackage(reader, count, archive, folder)) return rc;

  const wchar_t sep = platform::kPathSeparator;
  for (int i = 0; i < count; ++i) {
    ZipEntryInfo info;
    if (const int rc = reader.GetEntryInfo(i, info)) return rc;
    std::wstring name = info.name;
    SlashToBackslash(name);
    const std::wstring path = folder + sep + name;
    if (info.attributes == PLAIN_DIR_ATTRIBUTES) {
      if (CreateDirTree(WithoutTrailingSeparators(path), &record) == 0) return -1;
    } else {
      if (!IsFolderName(info.name, info.attributes & platform::kAttrDirectory))
        CreateParentDirs(folder, name, &record);
      if (const int rc = reader.ExtractEntry(i, path, &record)) return rc;
    }
  }
  return 0;
}

}  // namespace

bool PrepareDownloadDir(const wchar_t* folderName, const std::wstring& newVersion, std::wstring& packageFile,
                        std::wstring& downloadDir, UnpackRecord* record) {
  // Both names come from the update service; each must stay one level.
  if (!IsSingleName(newVersion) || !IsSingleName(packageFile)) return false;
  std::wstring current;
  // Without the current directory the folder would be made at the root.
  if (!platform::GetCurrentFolder(current)) return false;
  const wchar_t sep = platform::kPathSeparator;
  downloadDir = current + sep + (folderName ? folderName : L"") + sep + newVersion;
  if (CreateDirTree(downloadDir, record) == 0) return false;
  packageFile = downloadDir + sep + packageFile;
  return true;
}

int UnzipToFolder(const std::wstring& archive, const std::wstring& folder) {
  if (archive.empty() || folder.empty()) return -1;
  UnpackRecord record;  // takes away what this run made unless it succeeds
  if (CreateDirTree(folder, &record) == 0) return -1;
  const int result = UnpackInto(archive, folder, record);
  if (result == 0) record.Keep();
  return result;
}

}  // namespace install
