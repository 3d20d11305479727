/*
 * Reads minisign keys and signature files from untrusted text into fixed-size byte arrays,
 * refusing any input that is not in exact form. DecodeBase64 decodes every binary field.
 * ParsePublicKey checks the length and tag of its result, and ParsePublicKeyList applies
 * ParsePublicKey to each comma-separated item. ParseSignatureFile splits four lines with TakeLine
 * and decodes its two base64 lines through DecodeExactly. ParseReleaseClaims reads tokens from the
 * trusted comment that ParseSignatureFile yields, using ParseUnixTime for the timestamp.
 */
#include "service/signature/minisign_format.h"

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <utility>

namespace signature {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::size_t kAlgorithmBytes = 2;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// 0..63 for a character of the alphabet, -1 otherwise.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Decodes `text` into exactly `out.size()` bytes.
template <std::size_t N>
bool DecodeExactly(std::string_view text, std::array<unsigned char, N>& out) {
  // Blanks around the base64 are trimmed first; a decode of any other length is refused, even when
  // the base64 itself is valid.
  const auto bytes = DecodeBase64(TrimBlanks(text));
  if (!bytes || bytes->size() != N) return false;
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return true;
}

// Splits off the first line of `rest`: up to LF, without a CR before it.
std::string_view TakeLine(std::string_view& rest) {
  const std::size_t end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  // With no LF left, the rest becomes empty, so further calls yield empty lines rather than
  // failing.
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::optional<std::vector<unsigned char>> DecodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  // Counting "=" in the last two positions gives 0, 1 or 2; an "=" anywhere earlier reaches the
  // loop and is refused there as a character outside the alphabet.
  if (!text.empty() && text.back() == '=') ++padding;
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
  // This catches the case where only the second-to-last character is "=", as in "AB=C".
  if (padding == 1 && text.back() != '=') return std::nullopt;

  std::vector<unsigned char> out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int count = 0;
  // Padding characters are left out of the loop, so "TWE=" feeds three characters and leaves count
  // at 3.
  const std::size_t data = text.size() - padding;
  for (std::size_t i = 0; i < data; ++i) {
    const int v = Base64Value(text[i]);
    if (v < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    // Four characters fill 24 bits; the three shifts take the top, middle and low byte, and each
    // cast drops the higher bits.
    if (++count == 4) {
      out.push_back(static_cast<unsigned char>(bits >> 16));
      out.push_back(static_cast<unsigned char>(bits >> 8));
      out.push_back(static_cast<unsigned char>(bits));
      bits = 0;
      count = 0;
    }
  }
  // The last group: 3 characters carry 2 bytes and 2 unused bits, 2 carry 1
  // byte and 4 unused bits; unused bits must be zero.
  if (count == 3) {
    // Three characters hold 18 bits: bits >> 10 is the first byte and bits >> 2 the second, so the
    // two low bits are the unused ones.
    if ((bits & 0x3) != 0) return std::nullopt;
    out.push_back(static_cast<unsigned char>(bits >> 10));
    out.push_back(static_cast<unsigned char>(bits >> 2));
  } else if (count == 2) {
    if ((bits & 0xF) != 0) return std::nullopt;
    out.push_back(static_cast<unsigned char>(bits >> 4));
  } else if (count != 0) {
    return std::nullopt;
  }
  return out;
}

std::optional<PublicKey> ParsePublicKey(std::string_view text) {
  const auto bytes = DecodeBase64(TrimBlanks(text));
  // The 42 bytes split into 2 for the algorithm, 8 for the key id and 32 for the key.
  if (!bytes || bytes->size() != kAlgorithmBytes + kKeyIdBytes + kPublicKeyBytes) return std::nullopt;
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return std::nullopt;
  PublicKey key;
  auto at = bytes->begin() + kAlgorithmBytes;
  std::copy(at, at + kKeyIdBytes, key.keyId.begin());
  std::copy(at + kKeyIdBytes, bytes->end(), key.key.begin());
  return key;
}

std::optional<std::vector<PublicKey>> ParsePublicKeyList(std::string_view text) {
  std::vector<PublicKey> keys;
  for (;;) {
    const std::size_t comma = text.find(',');
    // With no comma, substr with npos takes the whole rest; an empty item, as in "a,,b", decodes
    // to no bytes and fails the length check.
    const auto key = ParsePublicKey(text.substr(0, comma));
    if (!key) return std::nullopt;
    keys.push_back(*key);
    if (comma == std::string_view::npos) return keys;
    text.remove_prefix(comma + 1);
  }
}

std::optional<SignatureFile> ParseSignatureFile(std::string_view text) {
  std::string_view rest = text;
  const std::string_view untrusted = TakeLine(rest);
  const std::string_view signatureLine = TakeLine(rest);
  const std::string_view trusted = TakeLine(rest);
  const std::string_view globalLine = TakeLine(rest);
  // A file of fewer than four lines leaves the later lines empty, so a missing comment line fails
  // the prefix check below.
  while (!rest.empty())
    if (!TrimBlanks(TakeLine(rest)).empty()) return std::nullopt;

  if (!StartsWith(untrusted, kUntrustedPrefix) || !StartsWith(trusted, kTrustedPrefix)) return std::nullopt;

  std::array<unsigned char, kAlgorithmBytes + kKeyIdBytes + kSignatureBytes> packed{};
  if (!DecodeExactly(signatureLine, packed)) return std::nullopt;
  SignatureFile file;
  if (packed[0] == 'E' && packed[1] == 'D')
    file.algorithm = SignatureAlgorithm::kPrehashed;
  else if (packed[0] == 'E' && packed[1] == 'd')
    file.algorithm = SignatureAlgorithm::kLegacy;
  else
    return std::nullopt;
  std::copy(packed.begin() + kAlgorithmBytes, packed.begin() + kAlgorithmBytes + kKeyIdBytes, file.keyId.begin());
  std::copy(packed.begin() + kAlgorithmBytes + kKeyIdBytes, packed.end(), file.signature.begin());

  // The comment keeps its own spaces and tabs untrimmed, since the global signature covers its
  // exact bytes.
  const std::string_view comment = trusted.substr(kTrustedPrefix.size());
  // A CR left in the comment is a damaged line end, and tools differ in how
  // many of them they take off: the text the global signature covers would
  // be in doubt.
  if (comment.find_first_of(std::string_view("\0\r", 2)) != std::string_view::npos) return std::nullopt;
  file.trustedComment.assign(comment);

  if (!DecodeExactly(globalLine, file.globalSignature)) return std::nullopt;
  return file;
}

std::optional<ReleaseClaims> ParseReleaseClaims(std::string_view trustedComment) {
  std::optional<std::string_view> version, file, timestamp, base;
  std::string_view rest = trustedComment;
  for (;;) {
    // find_first_not_of returns npos when the rest is all blank, and the min turns that into
    // removing everything.
    rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
    if (rest.empty()) break;
    const std::size_t end = std::min(rest.find_first_of(" \t"), rest.size());
    const std::string_view token = rest.substr(0, end);
    rest.remove_prefix(end);

    std::optional<std::string_view>* slot = nullptr;
    std::string_view value;
    // No prefix here is a prefix of another, so at most one entry matches a given token.
    for (auto [prefix, target] : {std::pair{std::string_view("version:"), &version},
                                  std::pair{std::string_view("file:"), &file},
                                  std::pair{std::string_view("timestamp:"), &timestamp},
                                  std::pair{std::string_view("from:"), &base}}) {
      if (StartsWith(token, prefix)) {
        slot = target;
        value = token.substr(prefix.size());
      }
    }
    if (slot == nullptr) continue;  // a token of another kind
    // A second token of one kind would leave the claim ambiguous.
    if (slot->has_value() || value.empty()) return std::nullopt;
    *slot = value;
  }
  if (!version || !file || !timestamp) return std::nullopt;
  const auto time = ParseUnixTime(*timestamp);
  if (!time) return std::nullopt;
  ReleaseClaims claims{std::string(*version), std::string(*file), *time, std::nullopt};
  if (base) claims.base = std::string(*base);
  return claims;
}

std::optional<std::int64_t> ParseUnixTime(std::string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // value * 10 + digit exceeds the maximum exactly when value exceeds (max - digit) / 10. With
    // value 922337203685477580, digit 7 gives the maximum 9223372036854775807 and is kept, while
    // digit 8 is refused.
    if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace signature
