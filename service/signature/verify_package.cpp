/*
 * Turns verification verdicts into log words and decides whether a downloaded package, given by
 * its digest and length, is the release a trusted key signed. VerifyPackage runs its checks in a
 * fixed order and returns at the first one that fails, so the verdict names the earliest failure.
 * The crypto library comes first, then the signature file is parsed and its key is found by id.
 * Next the signature over the digest is checked, then the global signature over the trusted
 * comment. Only after both hold are the comment's claims compared with the announced release and
 * the trust's last installed time.
 */
#include "service/signature/verify_package.h"

#include <algorithm>

#include <sodium.h>

#include "service/signature/sodium_init.h"

namespace signature {

const char* VerdictWord(Verdict verdict) {
  switch (verdict) {
    case Verdict::kAccepted:
      return "accepted";
    case Verdict::kNoSignature:
      return "no-signature";
    case Verdict::kUnreadable:
      return "unreadable-signature";
    case Verdict::kNotPrehashed:
      return "not-prehashed";
    case Verdict::kUnknownKey:
      return "unknown-key";
    case Verdict::kBadSignature:
      return "bad-signature";
    case Verdict::kBadTrustedComment:
      return "bad-trusted-comment";
    case Verdict::kOtherRelease:
      return "other-release";
    case Verdict::kOtherBase:
      return "other-base";
    case Verdict::kWrongSize:
      return "wrong-size";
    case Verdict::kOlderRelease:
      return "older-release";
    case Verdict::kNoCrypto:
      return "no-crypto";
  }
  // An enumerator value outside the cases above falls out of the switch and is logged as
  // "unknown".
  return "unknown";
}

Verdict VerifyPackage(const Trust& trust, const AnnouncedRelease& release, const Digest& digest,
                      std::uint64_t length, std::string_view signatureText, std::int64_t& releaseTime) {
  if (!InitSodium()) return Verdict::kNoCrypto;
  if (signatureText.empty()) return Verdict::kNoSignature;
  const auto file = ParseSignatureFile(signatureText);
  if (!file) return Verdict::kUnreadable;
  // The legacy form would need the whole file in one piece.
  if (file->algorithm != SignatureAlgorithm::kPrehashed) return Verdict::kNotPrehashed;

  // Keys are matched by key id alone. If two trusted keys share an id, only the first is tried.
  const auto key = std::find_if(trust.keys.begin(), trust.keys.end(),
                                [&](const PublicKey& k) { return k.keyId == file->keyId; });
  if (key == trust.keys.end()) return Verdict::kUnknownKey;
  // The signed message is the 64-byte digest, not the file, so the package is never read again
  // here.
  if (crypto_sign_verify_detached(file->signature.data(), digest.data(), digest.size(), key->key.data()) != 0)
    return Verdict::kBadSignature;

  // The global signature binds the comment to this very signature.
  std::string signedComment(file->signature.begin(), file->signature.end());
  // The message is the raw signature bytes followed directly by the comment bytes, with nothing
  // between them.
  signedComment += file->trustedComment;
  if (crypto_sign_verify_detached(file->globalSignature.data(),
                                  reinterpret_cast<const unsigned char*>(signedComment.data()), signedComment.size(),
                                  key->key.data()) != 0)
    return Verdict::kBadTrustedComment;

  // A genuine signature of another release or file must not pass under this
  // release's name.
  const auto claims = ParseReleaseClaims(file->trustedComment);
  // A comment whose claims do not parse also ends here, so kOtherRelease covers a missing or
  // malformed timestamp as well as a mismatch.
  if (!claims || claims->version != release.version || claims->file != release.file) return Verdict::kOtherRelease;
  // A comment with no base is a full package and skips this check. Any base must equal the
  // installed version byte for byte.
  if (claims->base && *claims->base != release.installed) return Verdict::kOtherBase;
  // The sign test comes first because the cast would turn a size of -1 into 2^64-1, which could
  // match a huge length.
  if (release.size < 0 || length != static_cast<std::uint64_t>(release.size)) return Verdict::kWrongSize;
  // An equal timestamp passes, so the installed release itself is accepted again. With no recorded
  // time there is no replay check.
  if (trust.installedReleaseTime && claims->timestamp < *trust.installedReleaseTime) return Verdict::kOlderRelease;

  // This is the only write to releaseTime, so a refusal leaves the caller's value as it was.
  releaseTime = claims->timestamp;
  return Verdict::kAccepted;
}

}  // namespace signature
