#include "install/extract.h"

#include <climits>
#include <unordered_map>
#include <utility>

#include "install/archive_reader.h"
#include "install/dir_tree.h"
#include "install/entry_names.h"
#include "install/package_entries.h"
#include "install/patch/apply_delta.h"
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

// The package's file name when it lies in `folder` itself (as it does in the
// version folder it is unpacked into; a relative `archive` is opened from
// inside the folder), else empty.
std::wstring PackageInFolder(const std::wstring& archive, const std::wstring& folder) {
  const auto [archiveFolder, archiveName] = SplitPath(archive);
  const bool inFolder = archiveFolder.empty() || FoldCase(WithoutTrailingSeparators(archiveFolder)) ==
                                                      FoldCase(WithoutTrailingSeparators(folder));
  return inFolder ? archiveName : std::wstring();
}

// Looks at every entry before anything is written, so that a package that
// would write outside `folder`, create a link, overrun the path limit, unpack
// differently on another platform, replace the package itself or not fit on
// the disk is refused whole rather than half unpacked.
int CheckPackage(ArchiveReader& reader, int count, const std::wstring& archive, const std::wstring& folder) {
  if (const int rc = reader.CheckEntries()) return rc;
  EntryNameSet names;
  // No entry may take the place of the package itself.
  if (const std::wstring package = PackageInFolder(archive, folder); !package.empty()) names.Reserve(package);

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

// Whether the entry `relative` (a folder or a file) may be made below
// `folder`: no level above it is a link or anything but a folder, and nothing
// of the other kind, nor a link, stands where a folder goes.
bool MayMake(const std::wstring& folder, const std::wstring& relative, bool isFolder) {
  switch (platform::LookBelow(folder, relative)) {
    case platform::EntryKind::kMissing:
    case platform::EntryKind::kFolder:
      return true;
    case platform::EntryKind::kFile:
    case platform::EntryKind::kLink:
      return !isFolder;  // a file replaces it: the old one is removed, never written through
    default:
      return false;
  }
}

// The entries as unpacked, in order: a path named again replaces its earlier
// note, as its file replaced the earlier one.
class Unpacked {
 public:
  explicit Unpacked(PackageEntries& entries) : m_entries(entries) {}
  void Note(PackageEntry entry) {
    const auto [at, added] = m_index.try_emplace(entry.path, m_entries.size());
    if (added)
      m_entries.push_back(std::move(entry));
    else
      m_entries[at->second] = std::move(entry);
  }

 private:
  PackageEntries& m_entries;
  std::unordered_map<std::wstring, size_t> m_index;
};

// Unpacks from inside `folder`, which exists; what it makes goes into `record`
// and, entry by entry, into `entries`.
int UnpackInto(const std::wstring& archive, const std::wstring& folder, UnpackRecord& record,
               PackageEntries& entries) {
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
  Unpacked unpacked(entries);
  for (int i = 0; i < count; ++i) {
    ZipEntryInfo info;
    if (const int rc = reader.GetEntryInfo(i, info)) return rc;
    std::wstring name = info.name;
    SlashToBackslash(name);
    const std::wstring path = folder + sep + name;
    const bool isFolder = IsFolderName(info.name, info.attributes & platform::kAttrDirectory);
    const std::wstring relative = EntryPath(info.name);
    if (!MayMake(folder, relative, isFolder)) return -1;
    if (info.attributes == PLAIN_DIR_ATTRIBUTES) {
      if (CreateDirTree(WithoutTrailingSeparators(path), &record) == 0) return -1;
    } else {
      if (!isFolder) CreateParentDirs(folder, name, &record);
      if (const int rc = reader.ExtractEntry(i, path, &record)) return rc;
    }
    if (isFolder)
      unpacked.Note({relative, true, 0, 0});
    else
      unpacked.Note({relative, false, info.uncompressedSize, info.crc});
  }
  // The package itself lies in the folder and is installed with its content.
  if (const std::wstring name = PackageInFolder(archive, folder); !name.empty()) {
    PackageEntry package{EntryPath(name), false, 0, 0};
    if (!FileChecksum(folder, package.path, package.size, package.crc)) return -1;
    entries.push_back(std::move(package));
  }
  return 0;
}

}  // namespace

bool PrepareDownloadDir(const wchar_t* folderName, const std::wstring& newVersion, std::wstring& packageFile,
                        std::wstring& downloadDir, UnpackRecord* record) {
  std::wstring current;
  // Without the current directory the folder would be made at the root.
  if (!platform::GetCurrentFolder(current)) return false;
  return PrepareDownloadDirIn(current, folderName, newVersion, packageFile, downloadDir, record);
}

bool PrepareDownloadDirIn(const std::wstring& current, const wchar_t* folderName, const std::wstring& newVersion,
                          std::wstring& packageFile, std::wstring& downloadDir, UnpackRecord* record) {
  // Both names come from the update service; each must stay one level, and
  // the version must name a folder of its own.
  const std::wstring folder = folderName != nullptr ? folderName : L"";
  if (newVersion.empty() || !IsSingleName(newVersion) || !IsSingleName(packageFile) || folder.empty() ||
      !IsSingleName(folder) || current.empty())
    return false;
  const wchar_t sep = platform::kPathSeparator;
  downloadDir = current + sep + folder + sep + newVersion;
  if (downloadDir.size() + 1 + packageFile.size() > kMaxPath) return false;
  UnpackRecord own(current);
  UnpackRecord& made = record != nullptr ? *record : own;
  made.SetBase(current);

  switch (platform::LookBelow(current, folder)) {
    case platform::EntryKind::kFolder:
      break;
    case platform::EntryKind::kMissing:
      if (!platform::CreateFolder(current + sep + folder)) return false;
      made.FolderCreated(current + sep + folder);
      break;
    default:
      return false;  // a file, or a link that would take the download elsewhere
  }
  // Whatever lies at the version folder - an earlier attempt's files, or
  // anything put there since - goes aside whole, so that this run unpacks
  // into a folder that it made itself and that holds nothing it did not write.
  // A link there is nothing the updater makes; it is left alone, as moving it
  // is not safe everywhere (wine moves what a link to a folder leads to).
  const std::wstring versionBelow = folder + sep + newVersion;
  const platform::EntryKind there = platform::LookBelow(current, versionBelow);
  if (there != platform::EntryKind::kMissing && there != platform::EntryKind::kFile &&
      there != platform::EntryKind::kFolder)
    return false;
  if (there != platform::EntryKind::kMissing) {
    bool moved = false;
    for (unsigned n = 1; n < 10000 && !moved; ++n) {
      const std::wstring aside = versionBelow + L".old-" + std::to_wstring(n);
      if (platform::LookBelow(current, aside) != platform::EntryKind::kMissing || current.size() + 1 + aside.size() > kMaxPath)
        continue;
      moved = platform::MoveEntry(downloadDir, current + sep + aside, false);
      if (!moved) return false;
    }
    if (!moved) return false;
  }
  if (!platform::CreateFolder(downloadDir)) return false;
  made.FolderCreated(downloadDir);
  if (record == nullptr) own.Keep();
  packageFile = downloadDir + sep + packageFile;
  return true;
}

int UnzipToFolder(const std::wstring& archive, const std::wstring& folder, PackageEntries* entries,
                  DeltaTarget* delta) {
  if (entries != nullptr) entries->clear();
  if (delta != nullptr) delta->removals.clear();
  if (archive.empty() || folder.empty()) return -1;
  UnpackRecord record(WithoutTrailingSeparators(folder));  // takes away what this run made unless it succeeds
  if (CreateDirTree(folder, &record) == 0) return -1;
  PackageEntries unpacked;
  const int result = UnpackInto(archive, WithoutTrailingSeparators(folder), record, unpacked);
  if (result != 0) return result;
  if (delta != nullptr &&
      ApplyDelta(delta->programDir, WithoutTrailingSeparators(folder), unpacked, delta->removals) != kDeltaOk)
    return -1;
  record.Keep();
  if (entries != nullptr) *entries = std::move(unpacked);
  return 0;
}

}  // namespace install
