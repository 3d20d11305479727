// Whether a downloaded package is the release its publisher signed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/signature/minisign_format.h"
#include "service/signature/package_digest.h"

namespace signature {

// What the installation trusts, from its configuration.
struct Trust {
  // The publisher's keys; none means that packages are not checked at all.
  std::vector<PublicKey> keys;
  // The timestamp of the signed release installed last, if any: an older
  // release is a replay and is refused.
  std::optional<std::int64_t> installedReleaseTime;

  bool Required() const { return !keys.empty(); }
};

// The release the update check announced.
struct AnnouncedRelease {
  std::string version;  // "new_ver", as its bytes arrived
  std::string file;     // the package's file name, as the worker names the file
  std::int64_t size = 0;  // "size"
  std::string installed;  // the installation's own version, which a delta must name as its base
};

enum class Verdict {
  kAccepted,
  kNoSignature,        // the reply carried none
  kUnreadable,         // not a signature file
  kNotPrehashed,       // a legacy signature over the file itself
  kUnknownKey,         // made with a key that is not trusted
  kBadSignature,       // the file is not what was signed
  kBadTrustedComment,  // the comment is not what was signed
  kOtherRelease,       // the comment names another version or file, or no timestamp
  kOtherBase,          // a delta made for an installation of another version
  kWrongSize,          // the file's length is not the announced size
  kOlderRelease,       // older than the release installed last
  kNoCrypto,           // the crypto library cannot be used
};

// The verdict's word in the run's log.
const char* VerdictWord(Verdict verdict);

// Checks the package whose BLAKE2b-512 hash is `digest` and whose length is
// `length` against `signatureText` (the whole signature file) and `trust`:
// a prehashed signature by one of the trusted keys over exactly this file, a
// trusted comment signed with it that names the announced version and file
// and a timestamp not older than the installed release, and the announced
// size. A comment that names a base ("from:") is a delta, which is accepted
// only for an installation of exactly that version: laid over any other, it
// would leave a mix of two versions' files. On kAccepted, `releaseTime` is the comment's timestamp; otherwise it
// is left alone.
Verdict VerifyPackage(const Trust& trust, const AnnouncedRelease& release, const Digest& digest,
                      std::uint64_t length, std::string_view signatureText, std::int64_t& releaseTime);

}  // namespace signature
