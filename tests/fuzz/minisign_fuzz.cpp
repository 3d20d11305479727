// The minisign key and signature parsers on any bytes. The first byte picks
// the parser; the rest is its text. Whatever is accepted has the documented
// shape and is accepted again, as the same value, when written back in the
// format's own form; base64 is accepted only in its one canonical form.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "service/signature/minisign_format.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "minisign: %s\n", what);
  std::abort();
}

void Expect(bool condition, const char* what) {
  if (!condition) Fail(what);
}

// Each group of up to three bytes gives four characters, with '=' in place of the ones a short
// final group cannot fill. Four bytes give groups at 0 and 3, the second holding one byte, so the
// result is 6 characters plus "==".
std::string Base64(const unsigned char* data, size_t size) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < size; i += 3) {
    const uint32_t b0 = data[i];
    const uint32_t b1 = i + 1 < size ? data[i + 1] : 0;
    const uint32_t b2 = i + 2 < size ? data[i + 2] : 0;
    const uint32_t bits = (b0 << 16) | (b1 << 8) | b2;
    out.push_back(kAlphabet[(bits >> 18) & 63]);
    out.push_back(kAlphabet[(bits >> 12) & 63]);
    out.push_back(i + 1 < size ? kAlphabet[(bits >> 6) & 63] : '=');
    out.push_back(i + 2 < size ? kAlphabet[bits & 63] : '=');
  }
  return out;
}

// Lets containers that offer data() and size(), such as vectors and arrays, be encoded directly.
template <typename Bytes>
std::string Base64(const Bytes& bytes) {
  return Base64(bytes.data(), bytes.size());
}

// Builds the line a key is expected to be written as: the two marker bytes, then the key id, then
// the key, encoded together.
std::string KeyLine(const signature::PublicKey& key) {
  std::vector<unsigned char> raw = {'E', 'd'};
  raw.insert(raw.end(), key.keyId.begin(), key.keyId.end());
  raw.insert(raw.end(), key.key.begin(), key.key.end());
  return Base64(raw);
}

// Strips only spaces and tabs from both ends, to match what the key parser is expected to tolerate
// around a line.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

void Base64Text(std::string_view text) {
  const auto bytes = signature::DecodeBase64(text);
  // Re-encoding what was decoded must give the very same text, so any second spelling of the same
  // bytes, such as different padding, fails here.
  if (bytes) Expect(Base64(*bytes) == text, "base64 accepted in a form that is not the canonical one");
  // Any bytes, encoded, decode to themselves.
  const auto back = signature::DecodeBase64(Base64(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
  Expect(back && std::string(back->begin(), back->end()) == text, "encoded bytes do not decode to themselves");
}

void KeyText(std::string_view text) {
  const auto key = signature::ParsePublicKey(text);
  if (!key) return;
  // Besides surrounding blanks, the accepted text must be exactly its own line, with no other form
  // of the same key.
  Expect(KeyLine(*key) == TrimBlanks(text), "a key accepted in another form than its line");
  const auto again = signature::ParsePublicKey(KeyLine(*key));
  Expect(again && *again == *key, "a key written back reads differently");
}

void KeyListText(std::string_view text) {
  const auto keys = signature::ParsePublicKeyList(text);
  if (!keys) return;
  Expect(!keys->empty(), "an empty key list was accepted");
  std::string line;
  // Keys are joined with blanks around each comma, so a list that reads back proves the parser
  // skips those blanks.
  for (const auto& key : *keys) line += (line.empty() ? "" : " , ") + KeyLine(key);
  const auto again = signature::ParsePublicKeyList(line);
  Expect(again && *again == *keys, "a key list written back reads differently");
}

void SignatureText(std::string_view text) {
  const auto sig = signature::ParseSignatureFile(text);
  if (!sig) return;
  const std::string& comment = sig->trustedComment;
  Expect(comment.find('\0') == std::string::npos && comment.find('\n') == std::string::npos,
         "a trusted comment with a zero byte or a line feed");
  // The second marker byte selects the algorithm: 'D' for prehashed and 'd' for the legacy form.
  const unsigned char kind = sig->algorithm == signature::SignatureAlgorithm::kPrehashed ? 'D' : 'd';
  std::vector<unsigned char> raw = {'E', kind};
  raw.insert(raw.end(), sig->keyId.begin(), sig->keyId.end());
  raw.insert(raw.end(), sig->signature.begin(), sig->signature.end());
  // The rebuilt file uses a different untrusted comment, so reading back the same value shows that
  // comment has no effect on the result.
  const std::string file = "untrusted comment: again\n" + Base64(raw) + "\ntrusted comment: " + comment + "\n" +
                           Base64(sig->globalSignature) + "\n";
  const auto again = signature::ParseSignatureFile(file);
  Expect(again && again->algorithm == sig->algorithm && again->keyId == sig->keyId &&
             again->signature == sig->signature && again->trustedComment == comment &&
             again->globalSignature == sig->globalSignature,
         "a signature file written back reads differently");
}

void ClaimsText(std::string_view text) {
  const auto claims = signature::ParseReleaseClaims(text);
  if (!claims) return;
  // The same rule applies to both claims: non-empty and with no space or tab inside.
  for (const std::string* value : {&claims->version, &claims->file})
    Expect(!value->empty() && value->find_first_of(" \t") == std::string::npos, "a claim empty or with a blank");
  Expect(claims->timestamp >= 0, "a negative time");
  // The claims are rebuilt in another order, with a tab and then two spaces as separators, so a
  // match shows order and blank width do not matter.
  const std::string again = "file:" + claims->file + "\ttimestamp:" + std::to_string(claims->timestamp) +
                            "  version:" + claims->version;
  const auto second = signature::ParseReleaseClaims(again);
  Expect(second && second->version == claims->version && second->file == claims->file &&
             second->timestamp == claims->timestamp,
         "claims written back read differently");
}

void TimeText(std::string_view text) {
  const auto time = signature::ParseUnixTime(text);
  // Digits-only text of 1 to 19 characters is the only form that may be accepted at all.
  bool digits = !text.empty() && text.size() <= 19;
  for (const char c : text) digits = digits && c >= '0' && c <= '9';
  if (!digits) {
    Expect(!time, "a time that is not 1 to 19 digits was accepted");
    return;
  }
  // 19 digits overflow past the largest signed 64-bit value.
  const bool fits = text.size() < 19 || text <= std::string_view("9223372036854775807");
  Expect(time.has_value() == fits, "a time in range refused, or one out of range accepted");
  // Leading zeros are dropped for the comparison, but the last character is always kept: "007"
  // must read as 7 and "000" as 0.
  if (time) Expect(std::to_string(*time) == std::string(text.substr(std::min(text.find_first_not_of('0'), text.size() - 1))),
                   "a time read as another value");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An empty input has no selector byte, so it tests nothing.
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The selector is taken modulo 6, so every byte value reaches one of the six checks; remainder 5
  // goes to the time parser.
  switch (data[0] % 6) {
    case 0: Base64Text(text); break;
    case 1: KeyText(text); break;
    case 2: KeyListText(text); break;
    case 3: SignatureText(text); break;
    case 4: ClaimsText(text); break;
    default: TimeText(text); break;
  }
  return 0;
}
