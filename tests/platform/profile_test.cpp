// The POSIX profile reader and writer on real files.
#include "platform/profile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace {

// Both helpers pass the path as a wide C string. Read's default is empty, so a missing key reads
// as "".
bool Write(const std::filesystem::path& file, const wchar_t* section, const wchar_t* key, const wchar_t* value) {
  return platform::WriteProfileString(section, key, value, file.wstring().c_str());
}

std::wstring Read(const std::filesystem::path& file, const wchar_t* section, const wchar_t* key) {
  wchar_t buffer[64] = {};
  platform::GetProfileString(section, key, L"", buffer, 64, file.wstring().c_str());
  return buffer;
}

// Holds the exact file bytes before and after writing VERSION/LOCAL_VERSION=1.2.0. The name serves
// as both the printed parameter and the test name suffix.
struct WriteCase {
  const char* name;
  std::string before;
  std::string after;
  friend void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }
};

class WriteTest : public ::testing::TestWithParam<WriteCase> {};

// Each case checks three things. The whole file must match byte for byte, no other entry may
// remain in the folder, and the value must read back through lowercase names, so lookup ignores
// case.
TEST_P(WriteTest, ChangesOnlyTheOneValue) {
  TempDir dir;
  dir.Write("update.cfg", GetParam().before);
  EXPECT_TRUE(Write(dir / "update.cfg", L"VERSION", L"LOCAL_VERSION", L"1.2.0"));
  EXPECT_EQ(dir.Read("update.cfg"), GetParam().after);
  // Counting the folder's entries through directory_iterator gives 1 only if update.cfg stands
  // alone.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1) << "no file left beside it";
  EXPECT_EQ(Read(dir / "update.cfg", L"version", L"local_version"), L"1.2.0");
}

// A replace keeps the text before '=' with its blank, dropping the old value and its trailing
// blanks. An added key follows its section's last key, before the blank line. A new section takes
// CRLF from the file, and an empty file gets LF. A leading BOM stays, and of two same-named
// sections only the first changes.
INSTANTIATE_TEST_SUITE_P(
    Files, WriteTest,
    ::testing::Values(
        WriteCase{"ReplaceKeepsEveryOtherByte",
                  "; comment\r\n[SERVER]\r\nMSG_SERVER_HOST=h\r\n\r\n[VERSION]\r\nLOCAL_VERSION = 1.0  \r\nX=1\r\n",
                  "; comment\r\n[SERVER]\r\nMSG_SERVER_HOST=h\r\n\r\n[VERSION]\r\nLOCAL_VERSION =1.2.0\r\nX=1\r\n"},
        WriteCase{"KeyInLowerCase", "[version]\nlocal_version=1.0\n", "[version]\nlocal_version=1.2.0\n"},
        WriteCase{"KeyAddedAtTheEndOfItsSection", "[VERSION]\nX=1\n\n[SERVER]\nA=b\n",
                  "[VERSION]\nX=1\nLOCAL_VERSION=1.2.0\n\n[SERVER]\nA=b\n"},
        WriteCase{"SectionAddedWithTheFilesLineEnds", "[SERVER]\r\nA=b", "[SERVER]\r\nA=b\r\n[VERSION]\r\nLOCAL_VERSION=1.2.0\r\n"},
        WriteCase{"KeyAfterALastLineEndingInABareCR", "[VERSION]\r\nA=1\r",
                  "[VERSION]\r\nA=1\r\r\nLOCAL_VERSION=1.2.0\r\n"},
        WriteCase{"KeyAfterAHeaderEndingInABareCR", "[VERSION]\r", "[VERSION]\r\nLOCAL_VERSION=1.2.0\n"},
        WriteCase{"EmptyFile", "", "[VERSION]\nLOCAL_VERSION=1.2.0\n"},
        WriteCase{"BomKept", "\xEF\xBB\xBF[VERSION]\nLOCAL_VERSION=1\n", "\xEF\xBB\xBF[VERSION]\nLOCAL_VERSION=1.2.0\n"},
        WriteCase{"FirstOfTwoSections", "[VERSION]\nLOCAL_VERSION=1\n[VERSION]\nLOCAL_VERSION=2\n",
                  "[VERSION]\nLOCAL_VERSION=1.2.0\n[VERSION]\nLOCAL_VERSION=2\n"}),
    [](const auto& info) { return std::string(info.param.name); });


TEST(Profile, FailedWriteLeavesTheOldFileWhole) {
  TempDir dir;
  const std::string plain = "[VERSION]\nLOCAL_VERSION=1.0\n";
  const auto file = dir.Write("update.cfg", plain);
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  // Something already stands where the new file would be written.
  const std::string temp = file.string() + ".tmp." + std::to_string(::getpid());
  std::filesystem::create_directory(temp);
  EXPECT_FALSE(Write(file, L"VERSION", L"LOCAL_VERSION", L"1.2.0"));
  EXPECT_EQ(dir.Read("update.cfg"), plain);
  // The folder is empty, so remove clears the name before the second write.
  std::filesystem::remove(temp);
  // A successful write keeps the file's permissions.
  EXPECT_TRUE(Write(file, L"VERSION", L"LOCAL_VERSION", L"1.2.0"));
  EXPECT_EQ(std::filesystem::status(file).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
}


TEST(Profile, WriteCreatesAMissingFile) {
  TempDir dir;
  // A missing file is created holding just the new section and key, with LF line ends.
  EXPECT_TRUE(Write(dir / "update.cfg", L"VERSION", L"LOCAL_VERSION", L"2.0"));
  EXPECT_EQ(dir.Read("update.cfg"), "[VERSION]\nLOCAL_VERSION=2.0\n");
}

// Five inputs are each refused, with the file unchanged: a value with line feeds that would add a
// section, a key containing '=', a section containing ']', a null key, and a folder given as the
// file.
TEST(Profile, WriteRefusesWhatWouldBreakTheFile) {
  TempDir dir;
  const std::string plain = "[VERSION]\nLOCAL_VERSION=1.0\n";
  const auto file = dir.Write("update.cfg", plain);
  EXPECT_FALSE(Write(file, L"VERSION", L"LOCAL_VERSION", L"1\n[SERVER]\nMSG_SERVER_HOST=evil"));
  EXPECT_FALSE(Write(file, L"VERSION", L"A=B", L"1"));
  EXPECT_FALSE(Write(file, L"VER]SION", L"A", L"1"));
  EXPECT_FALSE(Write(file, L"VERSION", nullptr, L"1"));
  EXPECT_FALSE(Write(dir.Path(), L"VERSION", L"A", L"1")) << "a folder is not a file";
  EXPECT_EQ(dir.Read("update.cfg"), plain);
}

TEST(Profile, AKeyNameWithAZeroIsNoKey) {
  // The key list would end at the two zeros and hide LOCAL_VERSION.
  TempDir dir;
  // The length 34 keeps the two zero bytes that open the key line: 10 bytes for the header, 6 for
  // "\0\0A=1\n" and 18 for the LOCAL_VERSION line.
  const auto file = dir.Write("update.cfg", std::string("[VERSION]\n\0\0A=1\nLOCAL_VERSION=1.0\n", 34));
  wchar_t list[32] = {};
  EXPECT_EQ(platform::GetProfileString(L"VERSION", nullptr, L"", list, 32, file.wstring().c_str()), 14u);
  // Fifteen characters are read: the name, its zero and the list's closing zero.
  EXPECT_EQ(std::wstring(list, 15), std::wstring(L"LOCAL_VERSION\0\0", 15));
  EXPECT_EQ(Read(file, L"VERSION", L"LOCAL_VERSION"), L"1.0");
}

// The default "dflt" reads with length 4. In a 4-wide buffer KEY's "abcdef" is cut to 3 characters
// plus the terminator. The key list in 6 fits only "KEY\0", since K2 needs 3 more, so 4 is
// returned and the rest is zero-filled. A missing file or a zero-size buffer gives 0.
TEST(Profile, ReadGivesTheDefaultAndHonoursSmallBuffers) {
  TempDir dir;
  const auto file = dir.Write("update.cfg", "[S]\nKEY=abcdef\nK2=x\n");
  wchar_t buffer[8];
  EXPECT_EQ(platform::GetProfileString(L"S", L"NONE", L"dflt", buffer, 8, file.wstring().c_str()), 4u);
  EXPECT_EQ(std::wstring(buffer), L"dflt");
  EXPECT_EQ(platform::GetProfileString(L"S", L"KEY", L"", buffer, 4, file.wstring().c_str()), 3u);
  EXPECT_EQ(std::wstring(buffer), L"abc");
  wchar_t list[6];
  EXPECT_EQ(platform::GetProfileString(L"S", nullptr, L"", list, 6, file.wstring().c_str()), 4u);
  EXPECT_EQ(std::wstring(list, 6), std::wstring(L"KEY\0\0\0", 6));
  EXPECT_EQ(platform::GetProfileString(L"S", nullptr, L"", list, 6, (dir / "none").wstring().c_str()), 0u);
  EXPECT_EQ(platform::GetProfileString(L"S", L"KEY", L"", buffer, 0, file.wstring().c_str()), 0u);
}

}  // namespace
