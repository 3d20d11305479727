// Patched files: a new version of a program file made from the old one and a
// small patch, and the digest by which the result is checked.
//
// A patch is one zstd frame, decoded with the base file as its referenced
// prefix, that states the size of its result (the zstd tool's patch mode writes
// it). The base is held in memory whole while the result is streamed to its
// file, so applying a patch takes about the base's size plus the result's size
// plus a few MiB. Nothing here throws; the functions may be called from any
// thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace install {

// What a patched (or any) file turned out to be.
struct FileDigest {
  std::uint64_t size = 0;
  std::uint32_t crc = 0;                 // CRC-32, as the installation's journal records it
  std::array<unsigned char, 32> hash{};  // BLAKE2b-256
};

inline constexpr int kPatchOk = 0;
inline constexpr int kPatchCannotRead = 1;   // the base or the patch cannot be read
inline constexpr int kPatchCorrupt = 2;      // not a patch for this base, or a result larger than `maxSize`
inline constexpr int kPatchCannotWrite = 3;  // the output cannot be created or written

// Writes the file that the zstd patch `patch` makes of the file `base` to
// `output` (made anew: platform::OutputFile::CreateAnew with `attributes` and
// `unixMode`), and its digest. The decoder takes the base as its prefix and
// accepts windows up to 2 GiB (window log 31). Nothing more than `maxSize`
// bytes is ever written. On failure a partly written output is removed.
//
// A patch whose stated result is larger than `maxSize`, that states no size,
// or that holds anything after its frame is corrupt; so is one that is
// checked against its own checksum and fails it, which is how a patch for
// another base usually shows. A base larger than the largest window (2 GiB),
// or too large to be held, cannot be read. The output is not flushed: the
// caller makes it durable with the other files it writes. `digest` is set on
// success and emptied on failure.
int ApplyPatch(const std::wstring& base, const std::wstring& patch, const std::wstring& output,
               std::uint64_t maxSize, std::uint32_t attributes, std::uint32_t unixMode, FileDigest& digest);

// The digest of the regular file `relative` below `folder`, reached without
// following a link (platform::LookBelow). False when it is anything else or
// cannot be read.
bool DigestOfFile(const std::wstring& folder, const std::wstring& relative, FileDigest& digest);

}  // namespace install
