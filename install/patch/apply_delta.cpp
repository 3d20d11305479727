/*
 * Checks a delta package against the installed program folder and, after unpacking, turns its
 * patches into whole files in the version folder. CheckDeltaPackage reads the manifest straight
 * from the archive and only compares bases. ApplyDelta finds the manifest among the unpacked
 * entries, refuses overlaps with whole entries, checks every base, then Patch writes each result.
 * An UnpackRecord keeps the written files only when Keep is reached after every patch passed.
 */
#include "install/patch/apply_delta.h"

#include <set>

#include "install/archive_reader.h"
#include "install/dir_tree.h"
#include "install/entry_names.h"
#include "install/fault_seam.h"
#include "install/patch/apply_patch.h"
#include "install/unpack_record.h"
#include "platform/files.h"

namespace install {

namespace {

// A base fits only when DigestOfFile reads it as a regular file below the program folder and both
// its size and hash equal the manifest's.
bool Fits(const std::wstring& programDir, const DeltaPatch& patch) {
  FileDigest digest;
  return DigestOfFile(programDir, patch.path, digest) && digest.size == patch.baseSize && digest.hash == patch.base;
}

// Stops at the first base that does not fit; an empty patched list gives kDeltaOk.
int CheckBases(const std::wstring& programDir, const DeltaManifest& manifest) {
  for (const DeltaPatch& patch : manifest.patched)
    if (!Fits(programDir, patch)) return kDeltaOtherBase;
  return kDeltaOk;
}

// The manifest among the unpacked entries; false when there is none.
bool FindManifest(const PackageEntries& entries, std::wstring& path) {
  // The manifest name is put through EntryPath like the entry paths, so both are compared with the
  // platform's separators.
  const std::wstring wanted = EntryPath(kDeltaManifestName);
  for (const PackageEntry& entry : entries) {
    if (!entry.isFolder && entry.path == wanted) {
      path = entry.path;
      return true;
    }
  }
  return false;
}

int Patch(const std::wstring& programDir, const std::wstring& versionDir, const DeltaManifest& manifest,
          PackageEntries& patched, UnpackRecord& record) {
  const wchar_t sep = platform::kPathSeparator;
  for (const DeltaPatch& item : manifest.patched) {
    const std::wstring output = versionDir + sep + item.path;
    const std::wstring patchPath = EntryPath(item.patch);
    // Only what lies in the version folder as the unpacking left it is read
    // or written; nothing through a link.
    if (platform::LookBelow(versionDir, item.path) != platform::EntryKind::kMissing ||
        platform::LookBelow(versionDir, patchPath) != platform::EntryKind::kFile)
      return kDeltaBroken;
    std::uint32_t attributes = platform::kAttrNormal, unixMode = 0;
    const std::wstring base = programDir + sep + item.path;
    // A base whose permissions cannot be read counts as another base, as does one ApplyPatch
    // cannot read; every other failure is kDeltaBroken.
    if (!platform::FilePermissions(base, attributes, unixMode)) return kDeltaOtherBase;
    CreateParentDirs(versionDir, item.path, &record);
    FileDigest digest;
    const int rc = ApplyPatch(base, versionDir + sep + patchPath, output, item.size, attributes, unixMode, digest);
    if (rc != kPatchOk) return rc == kPatchCannotRead ? kDeltaOtherBase : kDeltaBroken;
    // Recorded before the result is checked, so a written file with the wrong size or hash is
    // still removed when the record is not kept.
    record.FileCreated(output);
    if (digest.size != item.size || digest.hash != item.result) return kDeltaBroken;
    patched.push_back({item.path, false, digest.size, digest.crc});
    fault::StepTaken();
  }
  return kDeltaOk;
}

}  // namespace

int CheckDeltaPackage(const std::wstring& archive, const std::wstring& programDir, DeltaManifest* read) {
  if (read != nullptr) *read = DeltaManifest{};
  ArchiveReader reader;
  if (!reader.OpenArchive(archive)) return kDeltaBroken;
  ZipEntryInfo overall;
  reader.GetEntryInfo(-1, overall);
  // GetEntryInfo with -1 reports the entry count in index; the loop looks for the manifest by its
  // stored name.
  for (int i = 0; i < overall.index; ++i) {
    ZipEntryInfo info;
    if (reader.GetEntryInfo(i, info) != kArchiveOk) return kDeltaBroken;
    if (info.name != kDeltaManifestName) continue;
    std::string text;
    DeltaManifest manifest;
    if (reader.ReadEntry(i, text, kMaxDeltaManifestBytes) != kArchiveOk || !ParseDeltaManifest(text, manifest))
      return kDeltaBroken;
    const int fits = CheckBases(programDir, manifest);
    if (read != nullptr) *read = std::move(manifest);
    return fits;
  }
  // No manifest entry means a full package or a delta of whole files, which fits any installation.
  return kDeltaOk;
}

int ApplyDelta(const std::wstring& programDir, const std::wstring& versionDir, PackageEntries& entries,
               std::vector<DeltaRemoval>& removals) {
  removals.clear();
  std::wstring manifestPath;
  if (!FindManifest(entries, manifestPath)) return kDeltaOk;
  std::string text;
  DeltaManifest manifest;
  if (platform::LookBelow(versionDir, manifestPath) != platform::EntryKind::kFile ||
      !platform::ReadWholeFile(versionDir + platform::kPathSeparator + manifestPath, text, kMaxDeltaManifestBytes) ||
      !ParseDeltaManifest(text, manifest))
    return kDeltaBroken;
  // A file the package holds whole is not patched as well, nor removed.
  std::set<std::wstring> whole;
  // Folding case makes a patch or removal that differs from a whole entry only in letter case
  // count as the same file.
  for (const PackageEntry& entry : entries) whole.insert(FoldCase(entry.path));
  for (const DeltaPatch& item : manifest.patched)
    if (whole.count(FoldCase(item.path))) return kDeltaBroken;
  for (const DeltaRemoval& item : manifest.removed)
    if (whole.count(FoldCase(item.path))) return kDeltaBroken;
  // Every base is looked at before the first patch: a delta that does not
  // fit is never half applied.
  if (const int rc = CheckBases(programDir, manifest)) return rc;

  UnpackRecord record(versionDir);  // takes the patched files away unless all of them are good
  PackageEntries patched;
  if (const int rc = Patch(programDir, versionDir, manifest, patched, record)) return rc;
  record.Keep();
  // The patched files are appended only after Keep, so every failing return leaves the caller's
  // entries as they were.
  entries.insert(entries.end(), patched.begin(), patched.end());
  removals = std::move(manifest.removed);
  return kDeltaOk;
}

}  // namespace install
