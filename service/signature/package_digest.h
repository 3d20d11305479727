// The BLAKE2b-512 hash of a package, taken piece by piece while it is stored,
// so that a large package is never read a second time.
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
  ~PackageDigest();
  PackageDigest(const PackageDigest&) = delete;
  PackageDigest& operator=(const PackageDigest&) = delete;

  // The next `size` bytes of the file.
  void Update(const void* data, std::size_t size);
  // The hash of every byte given so far. Ends the digest: later calls of
  // Update are ignored and Final returns the same hash.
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
