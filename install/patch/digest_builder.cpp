#include "install/patch/digest_builder.h"

#include <zlib.h>

#include <algorithm>

#include "service/signature/sodium_init.h"

namespace install {

DigestBuilder::DigestBuilder() {
  // The library picks its fastest hashing code when it is initialised; the
  // hashes are the same without it.
  signature::InitSodium();
  crypto_generichash_init(&m_hash, nullptr, 0, m_digest.hash.size());
  m_digest.crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
}

void DigestBuilder::Update(const unsigned char* data, std::size_t size) {
  crypto_generichash_update(&m_hash, data, size);
  m_digest.size += size;
  // zlib takes its lengths as unsigned int.
  while (size > 0) {
    const std::size_t n = std::min<std::size_t>(size, 1u << 30);
    m_digest.crc = static_cast<std::uint32_t>(crc32(m_digest.crc, data, static_cast<uInt>(n)));
    data += n;
    size -= n;
  }
}

FileDigest DigestBuilder::Final() {
  crypto_generichash_final(&m_hash, m_digest.hash.data(), m_digest.hash.size());
  return m_digest;
}

}  // namespace install
