// The archive reader on archives written by the test.
#include "install/archive_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "install/fault_seam.h"
#include "platform/files.h"
#include "support/temp_dir.h"
#include "zip_builder.h"

namespace fs = std::filesystem;
using namespace install;
using namespace ziptest;

namespace {

// File time of a UTC calendar moment, worked out apart from the code under test.
uint64_t FileTimeOf(std::chrono::sys_seconds t) {
  using namespace std::chrono;
  // Counts the whole seconds from 1601-01-01 UTC and scales them by 10^7 into 100-nanosecond
  // ticks, the file time unit. For example, the Unix epoch lies 11644473600 seconds after 1601,
  // which gives 116444736000000000.
  const auto since1601 = t - sys_days{year{1601} / January / 1};
  return static_cast<uint64_t>(duration_cast<seconds>(since1601).count()) * 10000000u;
}

// Reads the argument as seconds after the Unix epoch, so 0 gives the epoch's file time shown
// above.
uint64_t FileTimeOfUnix(uint32_t seconds) {
  return FileTimeOf(std::chrono::sys_seconds{std::chrono::seconds{seconds}});
}

// The time every entry is expected to carry when no timestamp block overrides it. Its seconds are
// even because a DOS time holds seconds only in two-second steps.
const uint64_t kDosFileTime = FileTimeOf(std::chrono::sys_days{std::chrono::year{2021} / 3 / 4} +
                                         std::chrono::hours{5} + std::chrono::minutes{6} + std::chrono::seconds{8});

// On failure this records a non-fatal failure and returns a zeroed stat, so the checks that follow
// fail instead of reading undefined fields.
struct stat StatOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st;
}

class ArchiveReaderTest : public ::testing::Test {
 protected:
  // The tests extract to relative names and then read them back through m_dir, so they rely on
  // this folder being where relative paths resolve.
  ArchiveReaderTest() : m_dir(true) {}
  // Clears any fault still armed, so a FailAt left unspent in one test cannot fail a read or write
  // in the next.
  ~ArchiveReaderTest() override { fault::Reset(); }

  // Writes the archive and opens it.
  void Open(const std::vector<Item>& items) {
    // The archive is rewritten as pkg.zip on each call. A failed assertion here ends only Open,
    // not the test that called it.
    WriteZip(m_dir / "pkg.zip", items);
    ASSERT_TRUE(m_reader.OpenArchive((m_dir / "pkg.zip").wstring()));
  }

  TempDir m_dir;
  ArchiveReader m_reader;
};

// The sizes sit around kArchiveChunk: two full chunks plus 77 bytes, exactly one chunk, and empty.
// Method 0 as the last argument stores an entry, while the default deflates it.
TEST_F(ArchiveReaderTest, StoredAndDeflatedEntriesComeOutByteForByte) {
  const std::vector<Item> items = {
      File("empty-stored", "", 0644, 0),
      File("empty-deflated", ""),
      File("small-stored", "hello", 0644, 0),
      File("three-chunks-stored", RandomBytes(2 * kArchiveChunk + 77, 1), 0644, 0),
      File("text-deflated", TextBytes(300000)),
      File("random-deflated", RandomBytes(1 << 20, 2)),
      File("exactly-one-chunk", TextBytes(kArchiveChunk)),
      [] {  // deflated without a single byte, as some writers store an empty file
        Item i = File("empty-no-stream", "");
        i.raw = true;
        return i;
      }(),
  };
  Open(items);
  ZipEntryInfo overall;
  // Index -1 describes the archive as a whole: its index is the entry count, and it has no name
  // and no attributes.
  ASSERT_EQ(m_reader.GetEntryInfo(-1, overall), 0);
  EXPECT_EQ(overall.index, static_cast<int>(items.size()));
  EXPECT_TRUE(overall.name.empty());
  EXPECT_EQ(overall.attributes, 0u);

  for (size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(items[i].name);
    ZipEntryInfo info;
    ASSERT_EQ(m_reader.GetEntryInfo(static_cast<int>(i), info), 0);
    EXPECT_EQ(info.index, static_cast<int>(i));
    EXPECT_EQ(info.name, fs::path(items[i].name).wstring());
    EXPECT_EQ(info.uncompressedSize, items[i].data.size());
    ASSERT_EQ(m_reader.ExtractEntry(static_cast<int>(i), info.name), 0);
    EXPECT_EQ(m_dir.Read(items[i].name), items[i].data);
  }
}

// The expected values are Windows attribute bits: 0x80 normal, 0x01 read-only, 0x02 hidden, 0x04
// system, 0x10 folder, 0x20 archive. For example, 0x27 on a 0644 file keeps the normal bit, giving
// 0x80|0x27 = 0xA7. A missing owner-write bit, or no Unix mode at all, adds 0x01.
TEST_F(ArchiveReaderTest, AttributesFollowTheExternalAttributes) {
  struct Case {
    const char* what;
    Item item;
    uint32_t attributes;
  };
  const std::vector<Case> cases = {
      {"unix file, owner may write", File("f1", "x", 0644), 0x80},
      {"unix file without owner write", File("f2", "x", 0444), 0x81},
      {"unix folder from a Unix tool", Dir("d1/", 0755), 0x90},
      {"unix folder, DOS bit missing", [] { Item i = Dir("d2/"); i.external &= ~0x10u; return i; }(), 0x90},
      {"unix folder without owner write", Dir("d3/", 0555), 0x91},
      {"no Unix mode: always read-only", DosItem("f3", "x", 0), 0x81},
      {"DOS folder", DosItem("d4/", "", 0x10), 0x91},
      {"DOS archive bit", DosItem("f4", "x", 0x20), 0xA1},
      {"every DOS bit with a Unix mode",
       [] { Item i = File("f5", "x", 0644); i.external |= 0x27; return i; }(), 0xA7},
  };
  // The items keep the order of the cases, so entry i is checked against case i.
  std::vector<Item> items;
  for (const Case& c : cases) items.push_back(c.item);
  Open(items);
  for (size_t i = 0; i < cases.size(); ++i) {
    ZipEntryInfo info;
    ASSERT_EQ(m_reader.GetEntryInfo(static_cast<int>(i), info), 0);
    EXPECT_EQ(info.attributes, cases[i].attributes) << cases[i].what;
  }
}

TEST_F(ArchiveReaderTest, PermissionsOfUnpackedFilesFollowTheEntryLessTheUmask) {
  struct Case {
    Item item;
    mode_t mode;
  };
  // Fixes the umask at 022 so the expected modes do not depend on the caller's. Restore puts the
  // old mask back at scope end, even when an assertion returns early.
  const mode_t umask = ::umask(022);
  struct Restore {
    mode_t mask;
    ~Restore() { ::umask(mask); }
  } restore{umask};
  // The cases show what the reader removes from an entry's mode. The umask takes group and other
  // write (0777 becomes 0755), set-id bits are dropped (04755 becomes 0755), and an entry with no
  // Unix mode is read-only for everyone.
  const std::vector<Case> cases = {
      {File("tool.sh", "#!/bin/sh\n", 0755), 0755},  // a program stays runnable
      {File("owner-only", "x", 0700), 0700},
      {File("read-only", "x", 0444), 0444},
      {File("everyone", "x", 0777), 0755},             // never writable by all
      {File("setuid", "x", 04755), 0755},              // no set-id bits from a package
      {DosItem("from-windows", "x", 0), 0444},         // read-only: no write bit for anyone
  };
  std::vector<Item> items;
  for (const Case& c : cases) items.push_back(c.item);
  Open(items);
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string& name = items[i].name;
    ASSERT_EQ(m_reader.ExtractEntry(static_cast<int>(i), fs::path(name).wstring()), 0) << name;
    EXPECT_EQ(StatOf(m_dir / name).st_mode & 07777, cases[i].mode) << name;
  }
}

TEST_F(ArchiveReaderTest, TimesComeFromTheDosTimeUnshiftedAndTheTimestampBlock) {
  Item dosOnly = File("dos-only", "a");
  Item modOnly = File("mod-only", "b");
  // Flags 0x01 announce a modification time only, so the access and creation times fall back to
  // the DOS time.
  modOnly.localExtra = TimestampBlock(0x01, {1600000000});
  Item allThree = File("all-three", "c");
  // Another block before it must be walked over.
  allThree.localExtra = std::string("\x01\x00\x04\x00wxyz", 8) + TimestampBlock(0x07, {1600000000, 1500000000, 1400000000});
  Item cutShort = File("cut-short", "d");
  cutShort.localExtra = TimestampBlock(0x03, {1600000000});  // announces an access time it does not hold
  Open({dosOnly, modOnly, allThree, cutShort});

  struct Expected {
    uint64_t modification, access, creation;
  };
  // A time that no block supplies is expected to be the DOS time.
  const Expected expected[] = {
      {kDosFileTime, kDosFileTime, kDosFileTime},
      {FileTimeOfUnix(1600000000), kDosFileTime, kDosFileTime},
      {FileTimeOfUnix(1600000000), FileTimeOfUnix(1500000000), FileTimeOfUnix(1400000000)},
      {FileTimeOfUnix(1600000000), kDosFileTime, kDosFileTime},
  };
  for (int i = 0; i < 4; ++i) {
    ZipEntryInfo info;
    ASSERT_EQ(m_reader.GetEntryInfo(i, info), 0);
    SCOPED_TRACE(fs::path(info.name).string());
    EXPECT_EQ(info.modificationTime, expected[i].modification);
    EXPECT_EQ(info.accessTime, expected[i].access);
    EXPECT_EQ(info.creationTime, expected[i].creation);
    ASSERT_EQ(m_reader.ExtractEntry(i, info.name), 0);
    const struct stat st = StatOf(m_dir.Path() / info.name);
    // Only modification and access times are compared on disk, because stat holds no creation
    // time. Whole seconds go through FileTimeOfUnix, so they compare in the same unit as the entry
    // info.
    EXPECT_EQ(FileTimeOfUnix(static_cast<uint32_t>(st.st_mtim.tv_sec)), expected[i].modification);
    EXPECT_EQ(FileTimeOfUnix(static_cast<uint32_t>(st.st_atim.tv_sec)), expected[i].access);
  }
}

// The system's code page is UTF-8 here, so an unflagged name in code page
// 936 cannot be decoded unchanged.
TEST_F(ArchiveReaderTest, NamesAreDecodedAsTheEntrySays) {
  // Each case compares the result code and the name. A failing entry is expected to leave the name
  // empty.
  const std::string& utf8 = kChineseUtf8;
  const std::string& gbk = kChineseGbk;
  const std::wstring name = L"数据/说明.txt";
  struct Case {
    const char* what;
    Item item;
    int code;
    std::wstring name;
  };
  // The Unicode Path block (0x7075) replaces the stored name only when its version is 1 and its
  // CRC matches the stored name. Then its UTF-8 must be valid, or the entry is corrupt. Flagged
  // names must be well-formed UTF-8, so overlong forms, surrogates and cut-short sequences are
  // refused, while a four-byte sequence becomes one code point.
  const std::vector<Case> cases = {
      {"flagged UTF-8", NamedFile(utf8, kUtf8Flag), 0, name},
      {"flagged, past U+FFFF", NamedFile("\xF0\xA0\x80\x80.txt", kUtf8Flag), 0, L"\U00020000.txt"},
      {"unflagged UTF-8, as the code page here", NamedFile(utf8, 0), 0, name},
      {"unflagged code page 936", NamedFile(gbk, 0), kArchiveCorrupt, L""},
      {"Unicode Path for the stored name", NamedFile(gbk, 0, UnicodePathBlock(Crc(gbk), utf8)), 0, name},
      {"Unicode Path over a flagged name", NamedFile("old.txt", kUtf8Flag, UnicodePathBlock(Crc("old.txt"), utf8)), 0,
       name},
      {"Unicode Path after another block",
       NamedFile("a.txt", 0, ExtraBlock(0xCAFE, "xyz") + UnicodePathBlock(Crc("a.txt"), utf8)), 0, name},
      {"Unicode Path for another name", NamedFile("plain.txt", 0, UnicodePathBlock(Crc("other.txt"), utf8)), 0,
       L"plain.txt"},
      {"Unicode Path of version 2", NamedFile("v2.txt", 0, UnicodePathBlock(Crc("v2.txt"), utf8, 2)), 0, L"v2.txt"},
      {"Unicode Path without its CRC", NamedFile("short.txt", 0, ExtraBlock(0x7075, std::string("\x01\x00", 2))), 0,
       L"short.txt"},
      {"Unicode Path running past the field",
       NamedFile("past.txt", 0, UnicodePathBlock(Crc("past.txt"), utf8).substr(0, 10)), 0, L"past.txt"},
      {"Unicode Path not UTF-8", NamedFile("bad.txt", 0, UnicodePathBlock(Crc("bad.txt"), gbk)), kArchiveCorrupt, L""},
      {"flagged, overlong /", NamedFile("a\xC0\xAF.txt", kUtf8Flag), kArchiveCorrupt, L""},
      {"flagged, a surrogate", NamedFile("\xED\xA0\x80.txt", kUtf8Flag), kArchiveCorrupt, L""},
      {"flagged, cut short", NamedFile("\xE6\x95.txt", kUtf8Flag), kArchiveCorrupt, L""},
      {"flagged code page 936", NamedFile(gbk, kUtf8Flag), kArchiveCorrupt, L""},
  };
  std::vector<Item> items;
  for (const Case& c : cases) items.push_back(c.item);
  Open(items);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    ZipEntryInfo info;
    ASSERT_EQ(m_reader.GetEntryInfo(static_cast<int>(i), info), cases[i].code);
    EXPECT_EQ(info.name, cases[i].name);
  }
  // Because some entries above are corrupt, checking all entries reports corruption as well.
  EXPECT_EQ(m_reader.CheckEntries(), kArchiveCorrupt);
}

// Entries can be asked for in any order and extracted without a prior GetEntryInfo. Only -1 and 0
// to count-1 are valid indexes.
TEST_F(ArchiveReaderTest, EntriesCanBeVisitedAgainFromTheStart) {
  Open({File("a", "1"), File("b", "2"), File("c", "3")});
  ZipEntryInfo info;
  ASSERT_EQ(m_reader.GetEntryInfo(2, info), 0);
  EXPECT_EQ(info.name, L"c");
  ASSERT_EQ(m_reader.GetEntryInfo(0, info), 0);
  EXPECT_EQ(info.name, L"a");
  ASSERT_EQ(m_reader.ExtractEntry(1, L"b"), 0);  // without asking first
  EXPECT_EQ(m_dir.Read("b"), "2");
  EXPECT_EQ(m_reader.GetEntryInfo(3, info), kArchiveBadIndex);
  EXPECT_EQ(m_reader.GetEntryInfo(-2, info), kArchiveBadIndex);
  EXPECT_EQ(m_reader.ExtractEntry(3, L"x"), kArchiveBadIndex);
}

// ExtractEntry's name is ignored for a folder entry: the folder comes from the entry's own name.
// It is made only when its parent exists. An empty name creates nothing and still returns 0.
TEST_F(ArchiveReaderTest, DirectoryEntryMakesOneFolderBelowTheRoot) {
  Open({DosItem("made/", "", 0x10), DosItem("missing/parent/", "", 0x10), DosItem("", "", 0x10)});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(m_reader.ExtractEntry(i, L"ignored"), 0);
  EXPECT_TRUE(fs::is_directory(m_dir / "made"));
  EXPECT_FALSE(fs::exists(m_dir / "missing"));  // single folders only
  EXPECT_FALSE(fs::exists(m_dir / "ignored"));
}

// The old file is owner-read only and longer than the new content, so this checks both that the
// read-only file is replaced and that it ends at the new length.
TEST_F(ArchiveReaderTest, ReplacesAnExistingReadOnlyFile) {
  m_dir.Write("old", "old content that is longer");
  fs::permissions(m_dir / "old", fs::perms::owner_read);
  Open({File("old", "new")});
  ASSERT_EQ(m_reader.ExtractEntry(0, L"old"), 0);
  EXPECT_EQ(m_dir.Read("old"), "new");
}

// With raw set, the builder writes the crc and size given here instead of computing them. This
// lets each entry's data contradict its record.
TEST_F(ArchiveReaderTest, DataThatDoesNotMatchItsRecordFails) {
  const std::string text = TextBytes(50000);
  Item wrongCrcStored = File("crc-stored", text, 0644, 0);
  wrongCrcStored.raw = true;
  wrongCrcStored.crc = Crc(text) ^ 1;
  wrongCrcStored.size = text.size();
  Item wrongCrcDeflated = wrongCrcStored;
  wrongCrcDeflated.name = "crc-deflated";
  wrongCrcDeflated.method = Z_DEFLATED;
  wrongCrcDeflated.data = Deflate(text);
  Item tooShort = wrongCrcDeflated;  // the stream ends before the stored size
  tooShort.name = "too-short";
  tooShort.crc = Crc(text);
  // The record claims 1000 more bytes than the stream yields, so the stream ends before the stored
  // size is reached.
  tooShort.size = text.size() + 1000;
  Item garbage = wrongCrcDeflated;  // not a deflate stream at all
  garbage.name = "garbage";
  garbage.data = std::string(200, '\xff');
  Open({wrongCrcStored, wrongCrcDeflated, tooShort, garbage});
  for (int i = 0; i < 4; ++i) {
    ZipEntryInfo info;
    ASSERT_EQ(m_reader.GetEntryInfo(i, info), 0);
    // A data error is only found while writing, so the output file exists afterwards, unlike for
    // the corrupt entries in the next test.
    EXPECT_EQ(m_reader.ExtractEntry(i, info.name), kArchiveDataError) << fs::path(info.name);
    EXPECT_TRUE(fs::exists(m_dir.Path() / info.name));  // the partly written file stays
  }
}

// Method 12, the zip number for bzip2, is written into both headers of "bzip". The other patches
// change only the local header (-1 leaves the central record as it was), so local and central
// records disagree.
TEST_F(ArchiveReaderTest, OtherMethodsAndLocalHeaderDisagreementAreCorrupt) {
  const fs::path zip = m_dir / "pkg.zip";
  WriteZip(zip, {File("fine", "x"), File("bzip", "pretend", 0644, 0), File("second", "y"), File("local", "z"),
                 File("past-end", "stored", 0644, 0)});
  PatchEntry(zip, "bzip", kLocalMethod, kCentralMethod, 12);
  PatchEntry(zip, "second", kLocalMethod, -1, 0);  // deflated in the central record only
  PatchEntry(zip, "local", kLocalCrc, -1, 0x1234);
  std::string bytes = ReadBytes(zip);
  // The compressed and uncompressed sizes are adjacent 32-bit fields, four bytes apart. Both are
  // set in both headers, so the entry's claim stays consistent but runs past the end of the file.
  for (int at : {0, 4}) {  // sizes that run far past the end of the file
    PatchLocal32(bytes, "past-end", kLocalSizes + at, 0x7fffffff);
    PatchCentral32(bytes, "past-end", kCentralSizes + at, 0x7fffffff);
  }
  WriteBytes(zip, bytes);

  ASSERT_TRUE(m_reader.OpenArchive(zip.wstring()));
  ZipEntryInfo info;
  EXPECT_EQ(m_reader.GetEntryInfo(0, info), 0);
  EXPECT_EQ(m_reader.GetEntryInfo(1, info), kArchiveCorrupt);
  EXPECT_EQ(m_reader.ExtractEntry(1, L"bzip"), kArchiveCorrupt);
  EXPECT_EQ(m_reader.GetEntryInfo(2, info), kArchiveCorrupt);
  EXPECT_EQ(m_reader.GetEntryInfo(3, info), kArchiveCorrupt);
  EXPECT_EQ(m_reader.GetEntryInfo(4, info), kArchiveCorrupt);
  // A corrupt entry is refused before any output file is created.
  EXPECT_FALSE(fs::exists(m_dir / "bzip"));
  EXPECT_EQ(m_reader.ExtractEntry(0, L"fine"), 0);  // the reader goes on working
}

TEST_F(ArchiveReaderTest, FilesThatAreNoArchiveDoNotOpen) {
  WriteZip(m_dir / "good.zip", {File("a", TextBytes(100000)), File("b", RandomBytes(100000, 3))});
  const std::string good = ReadBytes(m_dir / "good.zip");
  // Cutting the archive in half loses the end records, so the archive cannot be opened although
  // its first entries are intact.
  WriteBytes(m_dir / "truncated.zip", good.substr(0, good.size() / 2));
  WriteBytes(m_dir / "text.zip", "this is not a zip archive\n");
  WriteBytes(m_dir / "empty.zip", "");
  for (const char* name : {"missing.zip", "truncated.zip", "text.zip", "empty.zip"})
    EXPECT_FALSE(m_reader.OpenArchive((m_dir / name).wstring())) << name;
  EXPECT_FALSE(m_reader.OpenArchive(L""));
  // Failed opens leave the reader closed.
  EXPECT_FALSE(m_reader.IsOpen());
}

TEST_F(ArchiveReaderTest, InjectedFailuresEndTheEntryWithADataError) {
  const std::string data = RandomBytes(3 * kArchiveChunk, 4);
  Open({File("read", data, 0644, 0), File("write", data, 0644, 0)});
  // FailAt(point, n) fails the n-th use of that point. Here the first chunk-sized read succeeds
  // and is written, and the second fails, so the file holds exactly kArchiveChunk bytes.
  fault::FailAt(fault::Point::kArchiveRead, 2);
  EXPECT_EQ(m_reader.ExtractEntry(0, L"read"), kArchiveDataError);
  EXPECT_EQ(m_dir.Read("read"), data.substr(0, kArchiveChunk));  // the first chunk was written
  // The first write fails, so the file is created but left empty.
  fault::FailAt(fault::Point::kFileWrite, 1);
  EXPECT_EQ(m_reader.ExtractEntry(1, L"write"), kArchiveDataError);
  EXPECT_EQ(m_dir.Read("write"), "");
  // Once spent, the seam changes nothing.
  EXPECT_EQ(m_reader.ExtractEntry(0, L"read"), 0);
  EXPECT_EQ(m_dir.Read("read"), data);
}

// "taken" already exists as a non-empty folder, and "no/such" does not exist. Either way no file
// can be made, and the existing folder must stay as it was.
TEST_F(ArchiveReaderTest, OutputThatCannotBeCreatedFails) {
  fs::create_directories(m_dir / "taken" / "inside");
  Open({File("taken", "x"), File("no/such/folder", "y")});
  EXPECT_EQ(m_reader.ExtractEntry(0, L"taken"), kArchiveCannotCreate);
  EXPECT_EQ(m_reader.ExtractEntry(1, L"no/such/folder"), kArchiveCannotCreate);
  EXPECT_TRUE(fs::is_directory(m_dir / "taken" / "inside"));
}

}  // namespace
