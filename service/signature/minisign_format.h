// The text of minisign public keys and signature files, read from bytes that
// may be anything: a damaged configuration value, a hostile reply, random
// input. Every function here is pure (it reads only its argument and keeps no
// state), accepts any byte sequence of any length, embedded zero bytes
// included, and answers "not readable" with an empty optional; none throws
// except when memory runs out.
//
// Formats (all base64 is the standard alphabet with "=" padding):
// - Public key: one line, base64 of 42 bytes: "Ed", the key id (8 bytes), the
//   Ed25519 public key (32 bytes). It is the second line of a ".pub" file.
// - Signature file, four lines:
//     untrusted comment: <anything>
//     <base64 of 74 bytes: algorithm "ED" or "Ed", key id (8), signature (64)>
//     trusted comment: <text>
//     <base64 of 64 bytes: the global signature over the signature's 64 bytes
//      followed by the trusted comment's text>
//   "ED" signs the file's BLAKE2b-512 hash; "Ed" (legacy) signs the file
//   itself.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace signature {

inline constexpr std::size_t kKeyIdBytes = 8;
inline constexpr std::size_t kPublicKeyBytes = 32;
inline constexpr std::size_t kSignatureBytes = 64;

using KeyId = std::array<unsigned char, kKeyIdBytes>;
using SignatureBytes = std::array<unsigned char, kSignatureBytes>;

struct PublicKey {
  KeyId keyId{};
  std::array<unsigned char, kPublicKeyBytes> key{};

  friend bool operator==(const PublicKey&, const PublicKey&) = default;
};

enum class SignatureAlgorithm {
  kPrehashed,  // "ED": the signed message is the file's BLAKE2b-512 hash
  kLegacy,     // "Ed": the signed message is the whole file
};

struct SignatureFile {
  SignatureAlgorithm algorithm = SignatureAlgorithm::kPrehashed;
  KeyId keyId{};
  SignatureBytes signature{};
  // The text after "trusted comment: ", without its line end; the global
  // signature covers exactly these bytes.
  std::string trustedComment;
  SignatureBytes globalSignature{};
};

// What a release's trusted comment says about it.
struct ReleaseClaims {
  std::string version;         // token "version:<text>"
  std::string file;            // token "file:<text>"
  std::int64_t timestamp = 0;  // token "timestamp:<unix seconds>"
  // Token "from:<version>": the release is a delta that applies only to an
  // installation of that version. Absent for a full package.
  std::optional<std::string> base;
};

// Decodes canonical padded base64: a multiple of four characters of the
// standard alphabet, "=" only as the last one or two, unused bits zero. The
// empty text decodes to no bytes.
std::optional<std::vector<unsigned char>> DecodeBase64(std::string_view text);

// One public key line; spaces and tabs around it are ignored.
std::optional<PublicKey> ParsePublicKey(std::string_view text);

// Public keys separated by commas, each with optional spaces or tabs around
// it. At least one key; a list with an empty or unreadable item is unreadable
// as a whole.
std::optional<std::vector<PublicKey>> ParsePublicKeyList(std::string_view text);

// A whole signature file. Lines end in LF or CRLF (the last one may have no
// line end); the base64 lines may carry spaces or tabs around them. Lines
// after the fourth must be blank. A trusted comment holding a zero byte or a
// CR is unreadable (the signing tool cannot have signed it from one line).
std::optional<SignatureFile> ParseSignatureFile(std::string_view text);

// The release a trusted comment names. Tokens are separated by runs of spaces
// or tabs and may come in any order; tokens of other kinds are ignored. Each
// of "version:", "file:" and "timestamp:" must occur exactly once with a
// non-empty value, and the timestamp must be readable by ParseUnixTime;
// "from:" may occur once, with a non-empty value.
std::optional<ReleaseClaims> ParseReleaseClaims(std::string_view trustedComment);

// Unix seconds as 1 to 19 decimal digits, no sign or spaces, at most the
// largest signed 64-bit value.
std::optional<std::int64_t> ParseUnixTime(std::string_view text);

}  // namespace signature
