// The package file, opened for positioned reading.
//
// The archive layer reads the package at offsets of its choosing: the central
// directory at the end, each entry's local header and data elsewhere. A read
// names its offset, so moving about in the file costs nothing by itself; the
// caching that makes many small reads cheap lies above (install/archive_io.h).
//
// Contract (both realisations):
// - Open takes an existing file for reading only; other readers may share it
//   meanwhile (not writers). A folder, a missing file or one that cannot be
//   read gives false and leaves the object closed.
// - Relative paths resolve against the current directory at the moment of
//   Open; POSIX takes the path in UTF-8 (platform/text.h), Windows the wide
//   path itself, so names outside the ANSI code page open as well.
// - The object owns its handle until Close or its destructor. Nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

class ArchiveFile {
 public:
  ArchiveFile() = default;
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;
  ~ArchiveFile() { Close(); }

  bool Open(const std::wstring& path);
  // The size of the file when it was opened; 0 while closed.
  std::uint64_t Size() const { return m_nSize; }
  // Reads up to `size` bytes at `offset`. The bytes read - fewer than `size`
  // only where the file ends, 0 at or past its end - or -1 when reading
  // fails or the object is closed.
  std::int64_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size);
  void Close();
  bool IsOpen() const { return m_hFile != kNoFile; }

 private:
  static constexpr std::intptr_t kNoFile = -1;
  std::intptr_t m_hFile = kNoFile;
  std::uint64_t m_nSize = 0;
};

}  // namespace platform
