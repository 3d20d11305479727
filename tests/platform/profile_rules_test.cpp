// Text rules of profile files that both realisations keep, whatever the
// system's own functions would do on Windows.
#include <gtest/gtest.h>

#include <string>

#include "platform/profile.h"
#include "support/temp_dir.h"

namespace {

// With a null key the answer is the section's key names, each ended by a zero. n counts those
// characters without the list's closing zero, so "A\0LOCAL_VERSION\0" is 16 characters.
std::wstring Keys(const std::wstring& file, const wchar_t* section) {
  wchar_t list[128] = {};
  const uint32_t n = platform::GetProfileString(section, nullptr, L"", list, 128, file.c_str());
  return std::wstring(list, n);
}

std::wstring Value(const std::wstring& file, const wchar_t* section, const wchar_t* key) {
  wchar_t value[64] = {};
  platform::GetProfileString(section, key, L"<none>", value, 64, file.c_str());
  return value;
}

// A key added to a file whose last line ends without a line feed, also after a
// bare CR, starts a line of its own: what was there keeps its meaning and the
// new key reads back.
TEST(ProfileRules, AnAddedKeyStartsALineOfItsOwn) {
  // keys is in the form Keys returns. Its length shows whether A survived: 14 is LOCAL_VERSION
  // alone (13 letters and a zero), and more means A is listed too.
  struct Case {
    const char* before;
    std::wstring keys;  // the section's keys after the write
  } const cases[] = {
      {"[VERSION]\r\nA=1\r", std::wstring(L"A\0LOCAL_VERSION\0", 16)},
      {"[VERSION]\r", std::wstring(L"LOCAL_VERSION\0", 14)},
      {"[VERSION]\nA=1", std::wstring(L"A\0LOCAL_VERSION\0", 16)},
      {"[VERSION]\r\nA=1\r\n[S]\r\nB=2\r", std::wstring(L"A\0LOCAL_VERSION\0", 16)},
  };
  // Each case gets a fresh folder and file, so one write cannot affect the next case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    TempDir dir;
    const std::wstring file = dir.Write("update.cfg", c.before).wstring();
    ASSERT_TRUE(platform::WriteProfileString(L"VERSION", L"LOCAL_VERSION", L"1.2.0", file.c_str()));
    EXPECT_EQ(Keys(file, L"VERSION"), c.keys);
    EXPECT_EQ(Value(file, L"VERSION", L"LOCAL_VERSION"), L"1.2.0");
    // Only cases whose file had A check that A still reads 1. This shows the new key did not end
    // up on A's line after the bare CR or the missing line feed.
    if (c.keys.size() > 14) {
      EXPECT_EQ(Value(file, L"VERSION", L"A"), L"1");
    }
  }
}

// The file ends in a bare CR right after the SERVER key. The new VERSION section must neither
// change that value nor add to SERVER's key list.
TEST(ProfileRules, ASectionAddedAfterABareCRStandsOnItsOwnLine) {
  TempDir dir;
  const std::wstring file = dir.Write("update.cfg", "[SERVER]\r\nMSG_SERVER_HOST=h\r").wstring();
  ASSERT_TRUE(platform::WriteProfileString(L"VERSION", L"LOCAL_VERSION", L"1.2.0", file.c_str()));
  EXPECT_EQ(Value(file, L"SERVER", L"MSG_SERVER_HOST"), L"h");
  EXPECT_EQ(Value(file, L"VERSION", L"LOCAL_VERSION"), L"1.2.0");
  // 16 characters is MSG_SERVER_HOST (15 letters) and its zero, so the section still holds a
  // single key.
  EXPECT_EQ(Keys(file, L"SERVER"), std::wstring(L"MSG_SERVER_HOST\0", 16));
}

// Blanks around section and key names are ignored both when looking up and when writing. So the
// write replaces the existing key, and a new section and key are stored trimmed.
TEST(ProfileRules, NamesAreTrimmedWhenReadAndWritten) {
  TempDir dir;
  const std::wstring file = dir.Write("update.cfg", "[VERSION]\nLOCAL_VERSION=1.0\n").wstring();
  EXPECT_EQ(Value(file, L" VERSION\t", L" LOCAL_VERSION "), L"1.0");
  ASSERT_TRUE(platform::WriteProfileString(L" VERSION ", L"\tLOCAL_VERSION ", L"1.2.0", file.c_str()));
  EXPECT_EQ(Keys(file, L"VERSION"), std::wstring(L"LOCAL_VERSION\0", 14)) << "the key was replaced, not added";
  EXPECT_EQ(Keys(file, L" VERSION "), std::wstring(L"LOCAL_VERSION\0", 14));
  EXPECT_EQ(Value(file, L"VERSION", L"LOCAL_VERSION"), L"1.2.0");
  ASSERT_TRUE(platform::WriteProfileString(L" NEW ", L" KEY ", L"v", file.c_str()));
  EXPECT_EQ(Keys(file, L"NEW"), std::wstring(L"KEY\0", 4));
}

// A key that begins, after leading blanks, with ';' or '[' is refused, and the file stays byte for
// byte as it was. The same characters later in the name are accepted and read back.
TEST(ProfileRules, AKeyThatWouldReadAsACommentOrAHeaderIsRefused) {
  TempDir dir;
  const std::string plain = "[VERSION]\r\nLOCAL_VERSION=1.0\r\n";
  const std::wstring file = dir.Write("update.cfg", plain).wstring();
  for (const wchar_t* key : {L";x", L" ;x", L"[x", L"[S]x", L" [S]"})
    EXPECT_FALSE(platform::WriteProfileString(L"VERSION", key, L"1", file.c_str())) << key;
  EXPECT_EQ(dir.Read("update.cfg"), plain);
  EXPECT_TRUE(platform::WriteProfileString(L"VERSION", L"x;[y]", L"1", file.c_str()));
  EXPECT_EQ(Value(file, L"VERSION", L"x;[y]"), L"1");
}

}  // namespace
