// A key added to a file whose last line ends without a line feed, also after a
// bare CR, starts a line of its own: what was there keeps its meaning and the
// new key reads back. Both realisations.
#include <gtest/gtest.h>

#include <string>

#include "platform/profile.h"
#include "support/temp_dir.h"

namespace {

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

TEST(ProfileLastLine, AnAddedKeyStartsALineOfItsOwn) {
  struct Case {
    const char* before;
    std::wstring keys;  // the section's keys after the write
  } const cases[] = {
      {"[VERSION]\r\nA=1\r", std::wstring(L"A\0LOCAL_VERSION\0", 16)},
      {"[VERSION]\r", std::wstring(L"LOCAL_VERSION\0", 14)},
      {"[VERSION]\nA=1", std::wstring(L"A\0LOCAL_VERSION\0", 16)},
      {"[VERSION]\r\nA=1\r\n[S]\r\nB=2\r", std::wstring(L"A\0LOCAL_VERSION\0", 16)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    TempDir dir;
    const std::wstring file = dir.Write("update.cfg", c.before).wstring();
    ASSERT_TRUE(platform::WriteProfileString(L"VERSION", L"LOCAL_VERSION", L"1.2.0", file.c_str()));
    EXPECT_EQ(Keys(file, L"VERSION"), c.keys);
    EXPECT_EQ(Value(file, L"VERSION", L"LOCAL_VERSION"), L"1.2.0");
    if (c.keys.size() > 14) EXPECT_EQ(Value(file, L"VERSION", L"A"), L"1");
  }
}

TEST(ProfileLastLine, ASectionAddedAfterABareCRStandsOnItsOwnLine) {
  TempDir dir;
  const std::wstring file = dir.Write("update.cfg", "[SERVER]\r\nMSG_SERVER_HOST=h\r").wstring();
  ASSERT_TRUE(platform::WriteProfileString(L"VERSION", L"LOCAL_VERSION", L"1.2.0", file.c_str()));
  EXPECT_EQ(Value(file, L"SERVER", L"MSG_SERVER_HOST"), L"h");
  EXPECT_EQ(Value(file, L"VERSION", L"LOCAL_VERSION"), L"1.2.0");
  EXPECT_EQ(Keys(file, L"SERVER"), std::wstring(L"MSG_SERVER_HOST\0", 16));
}

}  // namespace
