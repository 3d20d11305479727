// A FileDigest taken piece by piece as a file's bytes go by, so that a file
// being written is never read a second time.
//
// Call order: any number of Update, then Final once. The object is used by one
// thread.
#pragma once

#include <sodium.h>

#include <cstddef>

#include "install/patch/apply_patch.h"

namespace install {

class DigestBuilder {
 public:
  DigestBuilder();
  DigestBuilder(const DigestBuilder&) = delete;
  DigestBuilder& operator=(const DigestBuilder&) = delete;

  // The next `size` bytes of the file.
  void Update(const unsigned char* data, std::size_t size);
  // The digest of every byte given so far.
  FileDigest Final();

 private:
  crypto_generichash_state m_hash;
  FileDigest m_digest;
};

}  // namespace install
