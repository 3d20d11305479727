#include "install/archive_io.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace install {

ArchiveReadCache::ArchiveReadCache(platform::ArchiveFile& file) : m_file(file) {
  for (Window& w : m_windows) w.bytes.resize(kWindow);
}

std::int64_t ArchiveReadCache::Read(std::uint64_t offset, void* buffer, std::size_t size) {
  char* out = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    const std::uint64_t at = offset + done;
    Window* hit = nullptr;
    for (Window& w : m_windows)
      if (w.length > 0 && at >= w.start && at - w.start < w.length) hit = &w;
    if (hit != nullptr) {
      const std::size_t from = static_cast<std::size_t>(at - hit->start);
      const std::size_t n = std::min(size - done, hit->length - from);
      std::memcpy(out + done, hit->bytes.data() + from, n);
      hit->lastUse = ++m_nClock;
      done += n;
      continue;
    }
    if (size - done >= kWindow) {  // a large read gains nothing from the cache
      const std::int64_t n = m_file.ReadAt(at, out + done, size - done);
      if (n < 0) return -1;
      done += static_cast<std::size_t>(n);
      break;
    }
    Window& oldest = m_windows[0].lastUse <= m_windows[1].lastUse ? m_windows[0] : m_windows[1];
    const std::int64_t n = m_file.ReadAt(at, oldest.bytes.data(), kWindow);
    oldest.length = 0;
    if (n < 0) return -1;
    if (n == 0) break;  // the end of the file
    oldest.start = at;
    oldest.length = static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(done);
}

namespace {

// The zip library's view of the file: a position and an error flag over the
// cache. It opens the file once per archive and closes it in unzClose.
struct Stream {
  ArchiveReadCache* cache;
  ZPOS64_T position = 0;
  bool failed = false;
};

voidpf ZCALLBACK OpenStream(voidpf opaque, const void*, int mode) {
  if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
  return new (std::nothrow) Stream{static_cast<ArchiveReadCache*>(opaque)};
}

uLong ZCALLBACK ReadStream(voidpf, voidpf stream, void* buffer, uLong size) {
  Stream& s = *static_cast<Stream*>(stream);
  const std::int64_t n = s.cache->Read(s.position, buffer, size);
  if (n < 0) {
    s.failed = true;
    return 0;
  }
  s.position += static_cast<ZPOS64_T>(n);
  return static_cast<uLong>(n);
}

uLong ZCALLBACK WriteStream(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK TellStream(voidpf, voidpf stream) { return static_cast<Stream*>(stream)->position; }

// Moving costs nothing: the next read names its offset. A relative move may be
// backwards; the library passes it as an unsigned number that wraps.
long ZCALLBACK SeekStream(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  Stream& s = *static_cast<Stream*>(stream);
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
      s.position = offset;
      return 0;
    case ZLIB_FILEFUNC_SEEK_CUR:
      s.position += offset;
      return 0;
    case ZLIB_FILEFUNC_SEEK_END:
      s.position = s.cache->Size() + offset;
      return 0;
    default:
      return -1;
  }
}

int ZCALLBACK CloseStream(voidpf, voidpf stream) {
  delete static_cast<Stream*>(stream);
  return 0;
}

int ZCALLBACK StreamError(voidpf, voidpf stream) { return static_cast<Stream*>(stream)->failed ? 1 : 0; }

}  // namespace

unzFile OpenZipArchive(ArchiveReadCache& cache) {
  zlib_filefunc64_def functions{};
  functions.zopen64_file = OpenStream;
  functions.zread_file = ReadStream;
  functions.zwrite_file = WriteStream;
  functions.ztell64_file = TellStream;
  functions.zseek64_file = SeekStream;
  functions.zclose_file = CloseStream;
  functions.zerror_file = StreamError;
  functions.opaque = &cache;
  // The library wants a name to hand to the open function, which needs none.
  return unzOpen2_64("package", &functions);
}

}  // namespace install
