// What one unpacking put into the version folder, as the package listed it:
// the list the installation lays over the program folder. Whatever else lies
// in the version folder - left there by an earlier attempt, or by anyone who
// can write the "download" folder - is never installed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace install {

struct PackageEntry {
  // Below the version folder, components joined by the platform's separator:
  // no empty or "." components, no separator at either end.
  std::wstring path;
  bool isFolder = false;
  // A file's length and CRC-32 as the unpacking wrote and checked them.
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
};

using PackageEntries = std::vector<PackageEntry>;

// `name` as a path of PackageEntry: split at either slash, with empty and "."
// components left out.
std::wstring EntryPath(const std::wstring& name);

// The length and CRC-32 of the regular file `relative` below `base`, reached
// without following a link (platform::LookBelow). False when it is anything
// else or cannot be read.
bool FileChecksum(const std::wstring& base, const std::wstring& relative, std::uint64_t& size, std::uint32_t& crc);

}  // namespace install
