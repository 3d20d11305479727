#include "service/signature/package_digest.h"

#include <sodium.h>

#include "service/signature/sodium_init.h"

namespace signature {

struct PackageDigest::State {
  crypto_generichash_state hash;
};

PackageDigest::PackageDigest() : m_state(std::make_unique<State>()) {
  // The library picks its fastest hashing code when it is initialised.
  InitSodium();
  crypto_generichash_init(&m_state->hash, nullptr, 0, kDigestBytes);
}

PackageDigest::~PackageDigest() = default;

void PackageDigest::Update(const void* data, std::size_t size) {
  if (m_bFinal || size == 0) return;
  crypto_generichash_update(&m_state->hash, static_cast<const unsigned char*>(data), size);
  m_nLength += size;
}

const Digest& PackageDigest::Final() {
  if (!m_bFinal) {
    crypto_generichash_final(&m_state->hash, m_digest.data(), m_digest.size());
    m_bFinal = true;
  }
  return m_digest;
}

}  // namespace signature
