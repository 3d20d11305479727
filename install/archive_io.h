// How the archive layer reads the package file: positioned reads through a
// small cache of our own, for the zip library and for the entry data alike.
//
// The zip library reads its structure a few bytes at a time and seeks before
// nearly every read: to a central record, to a local header, to the data. On a
// buffered stream each of those seeks throws the buffer away and reads it
// again. Here a seek only sets a number, and reads are served from two cached
// windows - one tends to stay on the central directory while the other walks
// through the entries - so walking a package of many small entries costs a
// handful of system calls.
#pragma once

#include <unzip.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/archive_file.h"

namespace install {

class ArchiveReadCache {
 public:
  // Bytes per cached window; larger reads bypass the cache.
  static constexpr std::size_t kWindow = 32768;

  // `file` must stay open while the cache is used.
  explicit ArchiveReadCache(platform::ArchiveFile& file);
  ArchiveReadCache(const ArchiveReadCache&) = delete;
  ArchiveReadCache& operator=(const ArchiveReadCache&) = delete;

  // Reads up to `size` bytes at `offset`: the bytes read (fewer only where the
  // file ends), or -1 when the file cannot be read.
  std::int64_t Read(std::uint64_t offset, void* buffer, std::size_t size);
  std::uint64_t Size() const { return m_file.Size(); }

 private:
  struct Window {
    std::uint64_t start = 0;
    std::size_t length = 0;
    std::uint64_t lastUse = 0;
    std::vector<char> bytes;
  };
  platform::ArchiveFile& m_file;
  Window m_windows[2];
  std::uint64_t m_nClock = 0;
};

// Opens the zip structure of the file behind `cache` for the zip library: null
// when it holds no readable end-of-central-directory record. The caller owns
// the result and closes it with unzClose before the cache goes.
unzFile OpenZipArchive(ArchiveReadCache& cache);

}  // namespace install
