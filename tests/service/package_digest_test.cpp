// The package's hash, fed as a download feeds it: in pieces of every size,
// across the blocks its hashing thread takes in turn.
#include "service/signature/package_digest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

std::string Hex(const signature::Digest& d) {
  std::string out;
  char two[3];
  for (unsigned char c : d) {
    std::snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

// BLAKE2b-512 as another implementation computes it.
const char kEmpty[] =
    "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419d25e1031afee585313896444934eb04b903a685b1448b755d5"
    "6f701afe9be2ce";
// Of the 5 MiB + 123 bytes i % 251.
const char kPattern[] =
    "b34dd8a0eedaad90b8a61f616f6cdcf50c31694176715a5652d7b2363be55936142589a6c79287dfcd80bdfb01b27d99649c190b901a0345"
    "bab35aeafddbda7a";

TEST(PackageDigest, EqualsTheHashOfTheWholeFileHoweverItIsCut) {
  std::string file(5 * (1 << 20) + 123, '\0');
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i % 251);

  for (const size_t piece : {size_t{1} << 20, size_t{16384}, size_t{70001}, file.size()}) {
    SCOPED_TRACE(piece);
    signature::PackageDigest digest;
    for (size_t at = 0; at < file.size(); at += piece) digest.Update(file.data() + at, std::min(piece, file.size() - at));
    digest.Update(file.data(), 0);
    EXPECT_EQ(digest.Length(), file.size());
    EXPECT_EQ(Hex(digest.Final()), kPattern);
    digest.Update("more", 4);
    EXPECT_EQ(Hex(digest.Final()), kPattern) << "ended by Final";
  }
  EXPECT_EQ(Hex(signature::PackageDigest().Final()), kEmpty);
}

TEST(PackageDigest, DroppedHalfWayEndsItsThread) {
  // A download that breaks off: the digest goes without Final.
  std::string block(3 << 20, 'x');
  signature::PackageDigest digest;
  digest.Update(block.data(), block.size());
}

}  // namespace
