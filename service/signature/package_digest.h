// The BLAKE2b-512 hash of a package, taken piece by piece while it is stored,
// so that a large package is never read a second time.
//
// The hashing runs on a thread of its own, so that it overlaps the download
// instead of adding to it: Update copies the bytes into one of a few blocks
// and returns; the hashing thread takes the blocks in order. The memory used
// stays the same whatever the package's size. Without a thread (none could be
// started) the bytes are hashed in Update itself.
//
// Update and Final are called from one thread; the object is not shared.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace signature {

inline constexpr std::size_t kDigestBytes = 64;
using Digest = std::array<unsigned char, kDigestBytes>;

class PackageDigest {
 public:
  PackageDigest();
  // Stops the hashing thread (unhashed bytes are dropped) and waits for it.
  ~PackageDigest();
  PackageDigest(const PackageDigest&) = delete;
  PackageDigest& operator=(const PackageDigest&) = delete;

  // The next `size` bytes of the file. May wait while every block is still
  // being hashed.
  void Update(const void* data, std::size_t size);
  // The hash of every byte given so far, once all of them are hashed. Ends
  // the digest: later calls of Update are ignored and Final returns the same
  // hash.
  const Digest& Final();
  // The number of bytes given so far.
  std::uint64_t Length() const { return m_nLength; }

 private:
  struct State;
  std::unique_ptr<State> m_state;
  std::uint64_t m_nLength = 0;
  bool m_bFinal = false;
  Digest m_digest{};
};

}  // namespace signature
