// What every platform refuses or takes back alike when a package is unpacked:
// names that would install differently elsewhere, entries that share bytes or
// inflate past their size, and failures half way. Built into the tests of both
// builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "install/archive_reader.h"
#include "install/extract.h"
#include "install/fault_seam.h"
#include "platform/text.h"
#include "support/temp_dir.h"
#include "zip_builder.h"

namespace fs = std::filesystem;
using namespace install;
using namespace ziptest;

namespace {

using Names = std::vector<std::string>;

// Everything below `root`, as relative paths with "/".
Names Listing(const fs::path& root) {
  Names names;
  for (const auto& e : fs::recursive_directory_iterator(root))
    names.push_back(fs::relative(e.path(), root).generic_string());
  std::sort(names.begin(), names.end());
  return names;
}

// A name in the narrow code page the archive layer reads names in.
std::string Narrow(const std::wstring& name) { return platform::WideToAnsi(name); }

// The real layout: the package lies in the version folder it is unpacked into.
class UnpackChecks : public ::testing::Test {
 protected:
  UnpackChecks() { fs::create_directories(m_version); }
  ~UnpackChecks() override { fault::Reset(); }

  int Unpack() { return UnzipToFolder(m_zip.wstring(), m_version.wstring()); }
  int Unpack(const std::vector<Item>& items) {
    WriteZip(m_zip, items);
    return Unpack();
  }

  TempDir m_dir;
  const fs::path m_version = m_dir / "download" / "1.2.0";
  const fs::path m_zip = m_version / "pkg.zip";
};

TEST_F(UnpackChecks, NamesThatWouldInstallDifferentlyElsewhereRefuseThePackageWhole) {
  struct Case {
    const char* why;
    std::vector<Item> items;
  };
  const std::vector<Case> refused = {
      {"one file in two letter cases", {File("Readme.txt", "1"), File("README.TXT", "2")}},
      {"one folder in two letter cases", {File("docs/a.txt", "1"), File("Docs/b.txt", "2")}},
      {"Cyrillic letter case", {File(Narrow(L"\u0416.txt"), "1"), File(Narrow(L"\u0436.txt"), "2")}},
      {"a folder entry and a file in another case", {Dir("Lib/"), File("lib/x", "1")}},
      {"device name", {File("CON", "x")}},
      {"device name with an extension, deeper", {File("sub/con.txt", "x")}},
      {"device name with two extensions", {File("Aux.tar.gz", "x")}},
      {"device name, small letters", {File("nul", "x")}},
      {"serial port", {File("COM1", "x")}},
      {"printer port with an extension", {File("lpt9.log", "x")}},
      {"device name as a folder", {File("sub/CON/x.txt", "x")}},
      {"device name, spaces before the dot", {File("NUL .txt", "x")}},
      {"console input", {File("conin$", "x")}},
      {"name ending in a dot", {File("name.", "x")}},
      {"name ending in a space", {File("name ", "x")}},
      {"folder ending in a dot", {File("dir./x", "x")}},
      {"folder ending in a space", {File("dir /x", "x")}},
      {"<", {File("a<b", "x")}},
      {">", {File("a>b", "x")}},
      {": below the top", {File("sub/a:b", "x")}},
      {"\"", {File("a\"b", "x")}},
      {"|", {File("a|b", "x")}},
      {"?", {File("a?b", "x")}},
      {"*", {File("a*b", "x")}},
      {"control character", {File("tab\tname", "x")}},
      {"a file, then a folder of its name", {File("a", "1"), File("a/b", "2")}},
      {"a folder, then a file of its name", {File("a/b", "1"), File("a", "2")}},
      {"a folder entry and a file of its name", {Dir("a/"), File("a", "2")}},
      {"the package's own name", {File("pkg.zip", "not the package")}},
      {"the package's name as a folder", {File("PKG.ZIP/x", "x")}},
  };
  const std::string package = "download/1.2.0/pkg.zip";
  for (const Case& c : refused) {
    SCOPED_TRACE(c.why);
    std::vector<Item> items = {File("good.txt", "fine"), Dir("made/")};
    items.insert(items.end(), c.items.begin(), c.items.end());
    WriteZip(m_zip, items);
    const std::string before = ReadBytes(m_zip);
    EXPECT_EQ(Unpack(), -1);
    EXPECT_EQ(Listing(m_dir.Path()), (Names{"download", "download/1.2.0", package}));
    EXPECT_EQ(ReadBytes(m_zip), before);
  }

  // Near misses that every platform takes as they are.
  const Names accepted = {"CONFIG.txt", "console", "COM10", "LPT", "nul_x", "com1x.txt", ".hidden",
                          "a.b.c",      "x/./y",   "same", "same"};
  std::vector<Item> items;
  for (const std::string& name : accepted) items.push_back(File(name, name));
  ASSERT_EQ(Unpack(items), 0);
  for (const std::string& name : accepted) EXPECT_EQ(ReadBytes(m_version / name), name) << name;
}

// Central records whose local entries share bytes: the archive unpacks to far
// more than it holds (ten records on one entry), or an entry's data runs over
// the next entry. Refused before anything is written, by the reader as well.
TEST_F(UnpackChecks, EntriesThatShareBytesAreRefusedWhole) {
  const std::string megabyte(1 << 20, '\0');
  std::vector<Item> ten;
  for (int i = 0; i < 10; ++i) ten.push_back(File("f" + std::to_string(i), megabyte));
  WriteZip(m_zip, ten);
  std::string bytes = ReadBytes(m_zip);
  const uint32_t first = LocalHeaderAt(bytes, "f0");
  for (int i = 1; i < 10; ++i) PatchCentral32(bytes, "f" + std::to_string(i), kCentralLocalOffset, first);
  const std::string allOnOne = bytes;

  WriteZip(m_zip, {File("a", std::string(100, 'a'), 0644, 0), File("b", std::string(100, 'b'), 0644, 0)});
  bytes = ReadBytes(m_zip);
  const uint32_t over = 100 + 30 + 1 + 100;  // a's data now takes in all of b
  for (int at : {0, 4}) {
    PatchLocal32(bytes, "a", kLocalSizes + at, over);
    PatchCentral32(bytes, "a", kCentralSizes + at, over);
  }
  const std::string runningOver = bytes;

  for (const std::string& archive : {allOnOne, runningOver}) {
    WriteBytes(m_zip, archive);
    EXPECT_EQ(Unpack(), kArchiveCorrupt);
    EXPECT_EQ(Listing(m_version), Names{"pkg.zip"});

    const TempDir inside(true);
    ArchiveReader reader;
    ASSERT_TRUE(reader.OpenArchive(m_zip.wstring()));
    EXPECT_EQ(reader.CheckEntries(), kArchiveCorrupt);
    EXPECT_EQ(reader.ExtractEntry(0, L"out"), kArchiveCorrupt);
    EXPECT_FALSE(fs::exists(inside / "out"));
  }
}

// An entry whose data inflates past the size its record states: once the
// stored size is reached, the next byte ends the entry with a data error and
// is not written - also where the CRC-32 matches the data up to that size.
TEST_F(UnpackChecks, AnEntryNeverInflatesPastItsStoredSize) {
  const std::string text = TextBytes(200000);
  for (const uint64_t stated : {uint64_t{0}, uint64_t{1000}, uint64_t{kArchiveChunk}, uint64_t{150000}}) {
    SCOPED_TRACE(stated);
    Item bomb = File("bomb", Deflate(text));
    bomb.raw = true;
    bomb.size = stated;
    bomb.crc = Crc(text.substr(0, stated));
    WriteZip(m_zip, {File("first", "first"), bomb});

    const TempDir inside(true);
    ArchiveReader reader;
    ASSERT_TRUE(reader.OpenArchive(m_zip.wstring()));
    EXPECT_EQ(reader.ExtractEntry(1, L"bomb"), kArchiveDataError);
    EXPECT_LE(fs::file_size(inside / "bomb"), stated);
    reader.CloseArchive();

    EXPECT_EQ(Unpack(), kArchiveDataError);
    EXPECT_EQ(Listing(m_version), Names{"pkg.zip"});
  }
}

// A failure at any write or read takes back what the run made - also a file of
// an earlier attempt that it replaced, and read-only files - and leaves the
// package and what the run did not touch.
TEST_F(UnpackChecks, AFailedUnpackingLeavesNothingOfItsOwn) {
  const std::vector<Item> items = {File("a.txt", "new a"), File("new/dir/b.txt", TextBytes(3 * kArchiveChunk)),
                                   File("keep/c.txt", "c"), Dir("empty/"), DosItem("read-only.txt", "r", 0x01),
                                   File("d.bin", RandomBytes(3 * kArchiveChunk, 5), 0644, 0)};
  WriteZip(m_zip, items);
  const Names untouched = {"keep", "keep/mine.txt", "old.txt", "pkg.zip"};
  for (const fault::Point point : {fault::Point::kFileWrite, fault::Point::kArchiveRead}) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE(testing::Message() << (point == fault::Point::kFileWrite ? "write " : "read ") << n);
      for (const auto& e : fs::recursive_directory_iterator(m_version))  // read-only files too
        fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
      for (const auto& e : fs::directory_iterator(m_version))
        if (e.path() != m_zip) fs::remove_all(e.path());
      m_dir.Write("download/1.2.0/a.txt", "a of an earlier attempt");
      m_dir.Write("download/1.2.0/old.txt", "earlier");
      m_dir.Write("download/1.2.0/keep/mine.txt", "earlier");
      fault::FailAt(point, n);
      const int rc = Unpack();
      fault::Reset();
      if (rc == 0) break;  // past the last read or write
      EXPECT_EQ(rc, kArchiveDataError);
      EXPECT_EQ(Listing(m_version), untouched);
      ASSERT_LT(n, 20);
    }
    EXPECT_EQ(ReadBytes(m_version / "a.txt"), "new a");
    EXPECT_EQ(ReadBytes(m_version / "d.bin"), RandomBytes(3 * kArchiveChunk, 5));
  }
}

}  // namespace
