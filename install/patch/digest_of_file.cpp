/*
 * Hashes a file below a folder by streaming ReadFileBelow's pieces through one DigestBuilder,
 * leaving the digest empty when the read fails partway.
 */
#include "install/patch/apply_patch.h"
#include "install/patch/digest_builder.h"
#include "install/read_file_below.h"

namespace install {

bool DigestOfFile(const std::wstring& folder, const std::wstring& relative, FileDigest& digest) {
  digest = {};
  DigestBuilder builder;
  if (!ReadFileBelow(folder, relative, [&](const unsigned char* data, std::size_t n) { builder.Update(data, n); }))
    return false;
  digest = builder.Final();
  return true;
}

}  // namespace install
