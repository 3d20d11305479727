// A delta package laid into the version folder: its patches applied against
// the installed files, so that the version folder holds the new version's
// files whole and the installation goes on as for any package.
#pragma once

#include <string>
#include <vector>

#include "install/package_entries.h"
#include "install/patch/delta_manifest.h"

namespace install {

// Results of the delta operations.
inline constexpr int kDeltaOk = 0;
inline constexpr int kDeltaOtherBase = 1;  // a base file is missing or not what the patch was made for
inline constexpr int kDeltaBroken = 2;     // the manifest or a patch is unusable, or a result is wrong

// Whether the package `archive` fits the installation in `programDir`: kDeltaOk
// for a package without a delta manifest (a full package, or a delta of
// whole files only) and for a delta whose every base is in the program folder
// as the manifest names it (a regular file reached without links, of that
// size and hash); kDeltaOtherBase when one is not; kDeltaBroken when the
// package or its manifest cannot be read. Nothing is written. With
// `manifest`, the manifest read goes there (empty when there is none).
int CheckDeltaPackage(const std::wstring& archive, const std::wstring& programDir,
                      DeltaManifest* manifest = nullptr);

// After the package was unpacked into `versionDir` with `entries`: when
// `entries` holds a delta manifest (kDeltaManifestName), checks every base
// against `programDir` first - before any patch is applied - and then writes
// each patched file into `versionDir` at its path, from its base and the
// patch entry unpacked there, with the base's permissions; every result must
// have the size and hash the manifest names. The patched files join
// `entries`, and `removals` gets the files the new version no longer has.
// kDeltaOk also when there is no manifest (`removals` then empty).
// kDeltaOtherBase or kDeltaBroken as for CheckDeltaPackage, and kDeltaBroken
// as well when a patch fails, gives another result, or its file is also an
// entry of the package; every file written is then removed again, and
// `entries` and `removals` are as they were.
int ApplyDelta(const std::wstring& programDir, const std::wstring& versionDir, PackageEntries& entries,
               std::vector<DeltaRemoval>& removals);

}  // namespace install
