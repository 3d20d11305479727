#include "install/patch/apply_patch.h"

#include <zstd.h>

#include <memory>
#include <new>
#include <vector>

#include "install/fault_seam.h"
#include "install/patch/digest_builder.h"
#include "platform/archive_file.h"
#include "platform/files.h"

namespace install {

namespace {

// The tool makes windows up to 2 GiB; the decoder's own default stops at
// 128 MiB, below the size of some program files.
constexpr int kWindowLogMax = 31;
constexpr std::uint64_t kMaxBaseBytes = std::uint64_t{1} << kWindowLogMax;
// The longest frame header, which holds the result's size.
constexpr std::size_t kFrameHeaderMax = 18;
// The patch is read, and the result written, in pieces of this size.
constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

struct FreeDecoder {
  void operator()(ZSTD_DCtx* decoder) const { ZSTD_freeDCtx(decoder); }
};

// The whole file `path` in memory: the decoder's prefix, which it reaches
// into anywhere. An empty file leaves `bytes` null.
bool ReadBase(const std::wstring& path, std::unique_ptr<unsigned char[]>& bytes, std::size_t& size) {
  platform::ArchiveFile file;
  if (!file.Open(path) || file.Size() > kMaxBaseBytes) return false;
  size = static_cast<std::size_t>(file.Size());
  if (size == 0) return true;
  // Not a vector: zeroing memory that is overwritten at once would cost a
  // pass over the whole base.
  bytes.reset(new (std::nothrow) unsigned char[size]);
  if (!bytes) return false;
  return file.ReadAt(0, bytes.get(), size) == static_cast<std::int64_t>(size);
}

// The result's size that the frame header at the start of `patch` states:
// ZSTD_CONTENTSIZE_UNKNOWN when it states none, ZSTD_CONTENTSIZE_ERROR when
// the patch starts with no frame header.
unsigned long long StatedSize(platform::ArchiveFile& patch) {
  unsigned char header[kFrameHeaderMax];
  const std::int64_t n = patch.ReadAt(0, header, sizeof header);
  if (n <= 0) return ZSTD_CONTENTSIZE_ERROR;
  return ZSTD_getFrameContentSize(header, static_cast<std::size_t>(n));
}

// Decodes the frame of `patch` into `output` and `digest`, piece by piece,
// never past `maxSize` bytes. One frame and nothing after it: a second frame
// would be decoded without the base.
int Decode(ZSTD_DCtx* decoder, platform::ArchiveFile& patch, platform::OutputFile& output, std::uint64_t maxSize,
           DigestBuilder& digest) {
  std::vector<unsigned char> in(kPieceBytes), out(kPieceBytes);
  std::uint64_t offset = 0, written = 0;
  for (;;) {
    const std::int64_t n = fault::Hit(fault::Point::kArchiveRead) ? -1 : patch.ReadAt(offset, in.data(), in.size());
    if (n < 0) return kPatchCannotRead;
    if (n == 0) return kPatchCorrupt;  // the patch ends inside its frame
    offset += static_cast<std::uint64_t>(n);
    ZSTD_inBuffer input{in.data(), static_cast<std::size_t>(n), 0};
    for (;;) {
      ZSTD_outBuffer result{out.data(), out.size(), 0};
      const std::size_t hint = ZSTD_decompressStream(decoder, &result, &input);
      if (ZSTD_isError(hint) || result.pos > maxSize - written) return kPatchCorrupt;
      if (result.pos > 0) {
        if (fault::Hit(fault::Point::kFileWrite) || !output.Write(out.data(), result.pos)) return kPatchCannotWrite;
        digest.Update(out.data(), result.pos);
        written += result.pos;
      }
      if (hint == 0) {  // the frame is decoded, checked and flushed
        if (input.pos != input.size) return kPatchCorrupt;
        const std::int64_t more = patch.ReadAt(offset, in.data(), 1);
        if (more < 0) return kPatchCannotRead;
        return more == 0 ? kPatchOk : kPatchCorrupt;
      }
      // Everything given is taken and everything decodable flushed.
      if (input.pos == input.size && result.pos < result.size) break;
    }
  }
}

}  // namespace

int ApplyPatch(const std::wstring& base, const std::wstring& patch, const std::wstring& output,
               std::uint64_t maxSize, std::uint32_t attributes, std::uint32_t unixMode, FileDigest& digest) {
  digest = {};
  platform::ArchiveFile patchFile;
  if (!patchFile.Open(patch)) return kPatchCannotRead;
  // Refused before anything is held or written.
  const unsigned long long stated = StatedSize(patchFile);
  if (stated == ZSTD_CONTENTSIZE_ERROR || stated == ZSTD_CONTENTSIZE_UNKNOWN || stated > maxSize)
    return kPatchCorrupt;

  std::unique_ptr<unsigned char[]> baseBytes;
  std::size_t baseSize = 0;
  if (!ReadBase(base, baseBytes, baseSize)) return kPatchCannotRead;

  // (The decoder fails here only for want of memory, as the base did above.)
  const std::unique_ptr<ZSTD_DCtx, FreeDecoder> decoder(ZSTD_createDCtx());
  if (!decoder || ZSTD_isError(ZSTD_DCtx_setParameter(decoder.get(), ZSTD_d_windowLogMax, kWindowLogMax)) ||
      ZSTD_isError(ZSTD_DCtx_refPrefix(decoder.get(), baseBytes.get(), baseSize)))
    return kPatchCannotRead;

  platform::OutputFile file;
  if (!file.CreateAnew(output, attributes, unixMode)) return kPatchCannotWrite;
  DigestBuilder builder;
  int rc = Decode(decoder.get(), patchFile, file, maxSize, builder);
  if (!file.Close() && rc == kPatchOk) rc = kPatchCannotWrite;
  if (rc != kPatchOk) {
    platform::RemoveFile(output);
    return rc;
  }
  digest = builder.Final();
  return kPatchOk;
}

}  // namespace install
