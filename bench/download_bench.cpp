// Downloads one URL into one file through the updater's transport, as the
// worker does, and prints the bytes reported. The driver script times it.
// With a signature file and a public key, the package is also hashed while it
// downloads and checked against the signature as the worker checks it, with
// its file name and the given version and size; a refused package fails.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "platform/text.h"
#include "service/http_transport.h"
#include "service/signature/verify_package.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 7) {
    std::fprintf(stderr, "usage: %s URL FILE [SIGNATURE-FILE PUBLIC-KEY VERSION SIZE]\n", argv[0]);
    return 2;
  }
  std::optional<signature::PackageDigest> digest;
  service::ChunkObserver observe;
  if (argc == 7) {
    digest.emplace();
    observe = [&digest](const void* data, std::size_t size) { digest->Update(data, size); };
  }
  std::uint64_t reported = 0;
  const bool ok = service::DownloadFile(platform::AnsiToWide(argv[1]), platform::AnsiToWide(argv[2]),
                                        [&](std::uint32_t n) { reported += n; }, {}, observe);
  std::printf("%llu\n", static_cast<unsigned long long>(reported));
  if (!ok) return 1;
  if (!digest) return 0;

  std::ifstream in(argv[3], std::ios::binary);
  const std::string signatureText{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  signature::Trust trust;
  if (const auto key = signature::ParsePublicKey(argv[4])) trust.keys.push_back(*key);
  const std::string url = argv[1];
  const signature::AnnouncedRelease release{argv[5], url.substr(url.rfind('/') + 1), std::stoll(argv[6])};
  std::int64_t releaseTime = 0;
  const auto verdict =
      signature::VerifyPackage(trust, release, digest->Final(), digest->Length(), signatureText, releaseTime);
  if (verdict != signature::Verdict::kAccepted) {
    std::fprintf(stderr, "refused (%d)\n", static_cast<int>(verdict));
    return 1;
  }
  return 0;
}
