// The manifest of a delta package: which files of the installed version the
// package patches into the new version's, and which it removes.
//
// A delta package holds the new version's changed files either whole, at
// their own paths, or as patches against the installed version's files; the
// manifest, an entry of its own at kDeltaManifestName (in a folder whose name
// begins with ".", which the installation never installs), names them:
//   {"format": 1, "from": "<old version>", "to": "<new version>",
//    "patched": [{"path": "bin/app.exe", "patch": ".delta/patches/0.zst",
//                 "base": "<hash>", "base_size": <bytes>,
//                 "result": "<hash>", "size": <bytes>}, ...],
//    "removed": [{"path": "old.dll", "hash": "<hash>", "size": <bytes>}, ...]}
// Paths are the package's own entry names ("/" between components, UTF-8);
// hashes are BLAKE2b-256 in lowercase hex. "patched" and "removed" may be
// missing, meaning none.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace install {

inline constexpr wchar_t kDeltaManifestName[] = L".delta/manifest.json";
// No manifest is anywhere near this long; a longer entry is not read.
inline constexpr std::uint64_t kMaxDeltaManifestBytes = std::uint64_t{16} << 20;

using FileHash = std::array<unsigned char, 32>;

struct DeltaPatch {
  std::wstring path;   // the file, with the platform's separators
  std::wstring patch;  // the package entry that holds its patch, as stored
  std::uint64_t baseSize = 0;
  FileHash base{};  // the installed file the patch applies to
  std::uint64_t size = 0;
  FileHash result{};  // what applying it must give
};

struct DeltaRemoval {
  std::wstring path;  // with the platform's separators
  std::uint64_t size = 0;
  FileHash hash{};  // the installed version's file: only that is removed
};

struct DeltaManifest {
  std::string from;
  std::string to;
  std::vector<DeltaPatch> patched;
  std::vector<DeltaRemoval> removed;
};

// Reads a manifest's text. False, with `manifest` emptied, for anything that
// is not one exactly: another format, a member of the wrong kind, a path the
// unpacking would refuse as an entry name (or one inside a folder whose name
// begins with "."), a patch entry outside ".delta/", a hash that is not 64
// lowercase hex digits, a size that is not a whole number of bytes up to
// 2 GiB, a path patched or removed twice.
bool ParseDeltaManifest(const std::string& text, DeltaManifest& manifest);

}  // namespace install
