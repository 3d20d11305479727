// The readers of minisign keys and signature files, over texts built here
// byte by byte: what they accept, and that anything else is refused.
#include "service/signature/minisign_format.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace signature;
using namespace std::string_literals;

// Standard base64 with '=' padding, built here so the tests do not depend on the decoder they
// check. For example, "M" (0x4D) gives n = 0x4D0000, whose top sextets are 19 and 16, so it
// encodes as "TQ==".
std::string Base64(const std::string& bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += i + 1 < bytes.size() ? kAlphabet[n >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

// Builds size consecutive byte values starting at first, so every field has distinct, recognisable
// bytes; Bytes(1, 8) is 0x01 through 0x08.
std::string Bytes(char first, size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(first + i);
  return s;
}

// Each constant starts at a different value, so a field read from the wrong offset shows up as a
// mismatch. kGlobal runs from -100 to -37, which puts all of its bytes above 0x7F.
const std::string kKeyId = Bytes(1, 8);
const std::string kKey = Bytes(20, 32);
const std::string kSignature = Bytes(60, 64);
const std::string kGlobal = Bytes(-100, 64);

// The decoded key line is a 2-byte algorithm mark, the 8-byte key id and the 32-byte key, 42 bytes
// in all. A wrong mark or key length builds a malformed variant.
std::string KeyLine(const std::string& algorithm = "Ed", const std::string& key = kKey) {
  return Base64(algorithm + kKeyId + key);
}

// Builds the four lines of a signature file, ending each one with end so that LF, CRLF and CR
// layouts come from one helper. The second line holds the mark, key id and 64-byte signature, 74
// bytes before encoding.
std::string SignatureText(const std::string& comment = "timestamp:1\tfile:a.zip\thashed",
                          const std::string& algorithm = "ED", const std::string& end = "\n") {
  return "untrusted comment: signature from minisign secret key" + end + Base64(algorithm + kKeyId + kSignature) +
         end + "trusted comment: " + comment + end + Base64(kGlobal) + end;
}

// Turns the parser's fixed byte arrays back into strings so they compare directly with the
// constants.
template <size_t N>
std::string Text(const std::array<unsigned char, N>& a) {
  return std::string(a.begin(), a.end());
}

TEST(Base64, OnlyCanonicalPaddedTextDecodes) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"", ""},
      {"TQ==", "M"},
      {"TWE=", "Ma"},
      {"TWFu", "Man"},
      {"AAEC/+8=", "\x00\x01\x02\xff\xef"s},
      {"TQ=", std::nullopt},     // not a multiple of four
      {"T===", std::nullopt},    // one character cannot hold a byte
      {"TQ=A", std::nullopt},    // padding inside
      {"====", std::nullopt},
      {"TR==", std::nullopt},    // unused bits set
      {"TWF=", std::nullopt},
      {"TW u", std::nullopt},
      {"TWFu\n", std::nullopt},
      {"TW\0u"s, std::nullopt},
      {"TW-_", std::nullopt},    // the URL alphabet is another one
  };
  for (const auto& [text, bytes] : cases) {
    SCOPED_TRACE(testing::PrintToString(text));
    const auto decoded = DecodeBase64(text);
    // Presence must match before the bytes are compared, so a case that decodes when it should
    // fail stops here and never dereferences an empty expected value.
    ASSERT_EQ(decoded.has_value(), bytes.has_value());
    if (decoded) {
      EXPECT_EQ(std::string(decoded->begin(), decoded->end()), *bytes);
    }
  }
}

TEST(PublicKeys, OneLineOfFortyTwoBytesWithTheEdMark) {
  // Spaces and tabs around the line are trimmed; a trailing newline is not, as the bad list below
  // shows.
  const auto key = ParsePublicKey(" \t" + KeyLine() + "\t ");
  ASSERT_TRUE(key);
  EXPECT_EQ(Text(key->keyId), kKeyId);
  EXPECT_EQ(Text(key->key), kKey);

  // The rejected inputs are the upper-case "ED" mark, 31- and 33-byte keys, a text with a
  // character dropped, a text with a line end added, a text with its prefix replaced, and a text
  // with a zero byte inserted.
  for (const std::string& bad : {""s, KeyLine("ED"), KeyLine("Ed", kKey.substr(1)), KeyLine("Ed", kKey + "x"),
                                 KeyLine().substr(1), KeyLine() + "\n", "RW" + KeyLine().substr(2, 40),
                                 KeyLine().insert(10, "\0"s)})
    EXPECT_FALSE(ParsePublicKey(bad)) << testing::PrintToString(bad);
}

TEST(PublicKeys, ListsAreCommaSeparatedAndReadableAsAWhole) {
  const std::string a = KeyLine(), b = Base64("Ed" + Bytes(9, 8) + kKey);
  // Blanks and tabs may stand on either side of each comma.
  const auto two = ParsePublicKeyList(" " + a + " ,\t" + b);
  ASSERT_TRUE(two);
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ(Text((*two)[1].keyId), Bytes(9, 8));
  EXPECT_EQ(ParsePublicKeyList(a)->size(), 1u);

  // An empty entry, another separator or one unreadable entry makes the whole list fail rather
  // than dropping that entry.
  for (const std::string& bad : {""s, " "s, ","s, a + ",", "," + a, a + ",," + b, a + ";" + b, a + " " + b,
                                 a + ",garbage"})
    EXPECT_FALSE(ParsePublicKeyList(bad)) << bad;
}

TEST(SignatureFiles, FourLinesInAnyLineEndLayout) {
  struct Case {
    const char* name;
    std::string text;
    std::string comment;
  };
  const std::string comment = "timestamp:1\tfile:a.zip\thashed";
  const std::vector<Case> cases = {
      {"LF", SignatureText(), comment},
      {"CRLF", SignatureText(comment, "ED", "\r\n"), comment},
      {"no line end after the last line", SignatureText().substr(0, SignatureText().size() - 1), comment},
      {"blank lines after", SignatureText() + "\n  \r\n\t\n", comment},
      {"blanks around the base64 lines",
       "untrusted comment: x\n  " + Base64("ED" + kKeyId + kSignature) + "\t\ntrusted comment: c\n " +
           Base64(kGlobal) + " \n",
       "c"},
      {"spaces and tabs inside the comment kept", SignatureText("  a\tb  "), "  a\tb  "},
      {"empty comment", SignatureText(""), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = ParseSignatureFile(c.text);
    ASSERT_TRUE(file);
    // The "ED" mark read from the second line selects kPrehashed; the last check shows that "Ed"
    // selects kLegacy.
    EXPECT_EQ(file->algorithm, SignatureAlgorithm::kPrehashed);
    EXPECT_EQ(Text(file->keyId), kKeyId);
    EXPECT_EQ(Text(file->signature), kSignature);
    // The trusted comment is everything after "trusted comment: " up to the line end, with inner
    // blanks and tabs kept.
    EXPECT_EQ(file->trustedComment, c.comment);
    EXPECT_EQ(Text(file->globalSignature), kGlobal);
  }
  EXPECT_EQ(ParseSignatureFile(SignatureText(comment, "Ed"))->algorithm, SignatureAlgorithm::kLegacy);
}

TEST(SignatureFiles, AnythingElseIsRefused) {
  const std::string good = SignatureText();
  const std::string sigLine = Base64("ED" + kKeyId + kSignature);
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"only three lines", good.substr(0, good.rfind('\n', good.size() - 2) + 1)},
      {"another untrusted prefix", "Untrusted comment: x\n" + good.substr(good.find('\n') + 1)},
      {"no trusted prefix", "untrusted comment: x\n" + sigLine + "\ntrusted: c\n" + Base64(kGlobal) + "\n"},
      {"lines swapped", "untrusted comment: x\ntrusted comment: c\n" + sigLine + "\n" + Base64(kGlobal) + "\n"},
      {"unknown algorithm", SignatureText("c", "EE")},
      {"signature line short", "untrusted comment: x\n" + Base64("ED" + kKeyId + kSignature.substr(1)) +
                                   "\ntrusted comment: c\n" + Base64(kGlobal) + "\n"},
      {"global signature long", "untrusted comment: x\n" + sigLine + "\ntrusted comment: c\n" +
                                    Base64(kGlobal + "x") + "\n"},
      {"a fifth line", good + "more\n"},
      {"zero byte in the comment", SignatureText("a\0b"s)},
      {"CR inside the comment", SignatureText("a\rb")},
      {"the comment's line ending in two CRs", SignatureText("c\r", "ED", "\r\n")},
      {"zero byte in a base64 line", "untrusted comment: x\n" + sigLine.substr(0, 4) + "\0"s + sigLine.substr(4) +
                                         "\ntrusted comment: c\n" + Base64(kGlobal) + "\n"},
      {"old Mac line ends", SignatureText("c", "ED", "\r")},
  };
  // Each case has to fail on its own; the name identifies which one did not.
  for (const auto& [name, text] : cases) EXPECT_FALSE(ParseSignatureFile(text)) << name;

  // Every cut through the file: only the one that drops just the last line
  // end leaves it whole.
  for (size_t n = 0; n < good.size(); ++n)
    EXPECT_EQ(ParseSignatureFile(good.substr(0, n)).has_value(), n == good.size() - 1) << n;
}

// The claims are blank- or tab-separated key:value words. Unknown words such as "other:x" or
// "hashed" are skipped, version, file and timestamp must each appear exactly once and be
// non-empty, from is optional but may not be empty or repeated, keys are case-sensitive and commas
// do not separate.
TEST(ReleaseClaims, VersionFileAndTimestampInAnyOrder) {
  struct Case {
    std::string comment;
    std::optional<ReleaseClaims> claims;
  };
  const std::vector<Case> cases = {
      {"version:1.2.0 file:n.zip timestamp:1714560000", ReleaseClaims{"1.2.0", "n.zip", 1714560000, std::nullopt}},
      {"timestamp:7\tfile:n.zip\thashed\tversion:1.2.0", ReleaseClaims{"1.2.0", "n.zip", 7, std::nullopt}},
      {"  \t version:a  other:x  file:b timestamp:0 \t", ReleaseClaims{"a", "b", 0, std::nullopt}},
      {"version:a file:b timestamp:9223372036854775807", ReleaseClaims{"a", "b", 9223372036854775807, std::nullopt}},
      {"version:1.1 file:d.zip timestamp:5 from:1.0", ReleaseClaims{"1.1", "d.zip", 5, "1.0"}},
      {"version:a file:b timestamp:1 from:", std::nullopt},
      {"version:a file:b timestamp:1 from:1.0 from:0.9", std::nullopt},
      {"file:b timestamp:1", std::nullopt},
      {"version:a timestamp:1", std::nullopt},
      {"version:a file:b", std::nullopt},
      {"version: file:b timestamp:1", std::nullopt},
      {"version:a file:b timestamp:", std::nullopt},
      {"version:a file:b timestamp:1 version:a", std::nullopt},
      {"version:a file:b timestamp:1 timestamp:2", std::nullopt},
      {"version:a file:b timestamp:-1", std::nullopt},
      {"version:a file:b timestamp:1e9", std::nullopt},
      {"version:a file:b timestamp:9223372036854775808", std::nullopt},
      {"Version:a file:b timestamp:1", std::nullopt},
      {"version:a,file:b,timestamp:1", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comment);
    const auto claims = ParseReleaseClaims(c.comment);
    // When the expected result is absent, the loop only checks that parsing failed.
    ASSERT_EQ(claims.has_value(), c.claims.has_value());
    if (!claims) continue;
    EXPECT_EQ(claims->version, c.claims->version);
    EXPECT_EQ(claims->file, c.claims->file);
    EXPECT_EQ(claims->timestamp, c.claims->timestamp);
    // base is where a "from:" value lands; it stays nullopt when that word is missing.
    EXPECT_EQ(claims->base, c.claims->base);
  }
}

// A time is a non-negative decimal that fits in a signed 64-bit value: 9223372036854775807 is
// accepted and one more is refused. Leading zeros are allowed in a 13-digit text, yet the 20-digit
// "00000000000000000001" is refused even though its value is 1. Signs, blanks, trailing letters,
// hex and an embedded zero byte all fail.
TEST(UnixTime, DecimalDigitsOnlyWithinSixtyFourBits) {
  EXPECT_EQ(ParseUnixTime("0"), 0);
  EXPECT_EQ(ParseUnixTime("0001714560000"), 1714560000);
  EXPECT_EQ(ParseUnixTime("9223372036854775807"), 9223372036854775807);
  for (const std::string& bad : {""s, "9223372036854775808"s, "99999999999999999999"s, "00000000000000000001"s,
                                 "-1"s, "+1"s, " 1"s, "1 "s, "1a"s, "0x10"s, "1\0"s})
    EXPECT_FALSE(ParseUnixTime(bad)) << testing::PrintToString(bad);
}

}  // namespace
