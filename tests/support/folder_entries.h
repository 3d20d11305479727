// The entries of a version folder laid out by hand, as the unpacking of a
// package holding just that tree would report them: for the tests and
// benchmarks that install a tree without making a package first.
#pragma once

#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "install/package_entries.h"

// Every folder and file below `folder`, folders before their content. With
// `checksums` off, files carry their size only (a CRC-32 of 0), which is all
// the installation needs when nothing is to be taken back.
inline install::PackageEntries FolderEntries(const std::filesystem::path& folder, bool checksums = true) {
  namespace fs = std::filesystem;
  install::PackageEntries entries;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    install::PackageEntry entry;
    entry.path = fs::relative(it->path(), folder).make_preferred().wstring();
    entry.isFolder = it->is_directory();
    if (!entry.isFolder) {
      entry.size = it->file_size();
      if (checksums) {
        std::ifstream in(it->path(), std::ios::binary);
        std::vector<char> buffer(1 << 16);
        uLong crc = crc32(0, nullptr, 0);
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
          crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(in.gcount()));
        entry.crc = static_cast<std::uint32_t>(crc);
      }
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}
