// The install journal's lines, and recovery from journals that are damaged,
// cut short or hostile. Both platforms.
#include "install/install_journal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "install/install_files.h"
#include "install/recovery.h"
#include "platform/files.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using install::JournalStep;
using Kind = install::JournalStep::Kind;

namespace {

const wchar_t kSep = platform::kPathSeparator;

std::wstring Rel(std::initializer_list<std::wstring> parts) {
  std::wstring out;
  for (const auto& p : parts) out += (out.empty() ? L"" : std::wstring(1, kSep)) + p;
  return out;
}

std::string Lines(const std::vector<JournalStep>& steps) {
  std::string out = install::JournalHeader();
  for (const auto& s : steps) out += install::JournalLine(s);
  return out;
}

TEST(InstallJournal, EveryNameComesBackAsItWasWritten) {
  const std::vector<JournalStep> steps = {
      {Kind::kSource, Rel({L"download", L"2.0"})},
      {Kind::kFolder, Rel({L"with space", L"100%"})},
      {Kind::kFile, Rel({L"中文", L"文件.txt"})},
      {Kind::kReplace, Rel({L".hidden", L"tab\tand~tilde"})},
      {Kind::kSettings, L"update.cfg"},
  };
  std::vector<JournalStep> read;
  ASSERT_TRUE(install::ParseJournal(Lines(steps), read));
  ASSERT_EQ(read.size(), steps.size());
  for (size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(read[i].kind, steps[i].kind) << i;
    EXPECT_EQ(read[i].path, steps[i].path) << i;
  }
  // One line per step, nothing but printable ASCII in it.
  for (const char c : Lines(steps)) EXPECT_TRUE(c == '\n' || (c >= ' ' && c <= '~')) << int(c);
}

TEST(InstallJournal, AnEndCutShortIsWhatWasNotYetWritten) {
  const std::string two = Lines({{Kind::kFolder, L"a"}, {Kind::kFile, Rel({L"a", L"b"})}});
  std::vector<JournalStep> read;
  // The last line without its end: the process died while writing it.
  ASSERT_TRUE(install::ParseJournal(two.substr(0, two.size() - 3), read));
  EXPECT_EQ(read.size(), 1u);
  // Garbage after the last good line: what a power cut leaves of a write that
  // was not flushed.
  ASSERT_TRUE(install::ParseJournal(two + std::string(40, '\0') + "\n" + "\xff\xfe\n", read));
  EXPECT_EQ(read.size(), 2u);
  // Nothing whole at all: no step was taken yet.
  ASSERT_TRUE(install::ParseJournal("", read));
  EXPECT_TRUE(read.empty());
  ASSERT_TRUE(install::ParseJournal(install::JournalHeader().substr(0, 7), read));
  EXPECT_TRUE(read.empty());
}

// Lines with a valid check whose content must still be refused.
std::string Checked(const std::string& text) {
  // The check of a line is that of the journal's own writer; a line it wrote
  // with a harmless path has its text replaced here and its check recomputed.
  std::uint32_t h = 2166136261u;
  for (const unsigned char c : text) h = (h ^ c) * 16777619u;
  char check[16];
  std::snprintf(check, sizeof check, " %08x\n", static_cast<unsigned>(h));
  return text + check;
}

TEST(InstallJournal, DamagedOrHostileJournalsAreRefused) {
  const std::string good = install::JournalLine({Kind::kFile, L"a"});
  std::string flipped = good;
  flipped[2] ^= 0x01;
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"a damaged line before a good one", install::JournalHeader() + flipped + good},
      {"no header", good + good},
      {"a foreign header", Checked("updater-install-journal-9") + good},
      {"an unknown kind", install::JournalHeader() + Checked("delete a") + good},
      {"a step without a path", install::JournalHeader() + Checked("file")},
      {"a parent folder", install::JournalHeader() + Checked("file ../outside.txt")},
      {"a parent folder further in", install::JournalHeader() + Checked("file a/../../outside.txt")},
      {"an absolute path", install::JournalHeader() + Checked("file /etc/passwd")},
      {"an empty component", install::JournalHeader() + Checked("file a//b")},
      {"a dot", install::JournalHeader() + Checked("folder a/./b")},
      {"a separator written as a character", install::JournalHeader() + Checked("file a%2f;..%2f;b")},
      {"a zero character", install::JournalHeader() + Checked("file a%0;b")},
      {"an escape without its end", install::JournalHeader() + Checked("file a%41")},
      {"a space in a path", install::JournalHeader() + Checked("file a b")},
  };
  for (const auto& [name, bytes] : cases) {
    std::vector<JournalStep> read;
    EXPECT_FALSE(install::ParseJournal(bytes + good, read)) << name;
  }
}

// Recovery at start, from journals put in the download folder by hand.
class RecoveryTest : public ::testing::Test {
 protected:
  RecoveryTest() : m_prog(true) {
    m_prog.Write("app.bin", "installed");
    m_prog.Write("sub/file.txt", "installed too");
    fs::create_directories(m_prog / "download" / "2.0.backup-1");
  }
  void WriteJournal(const std::string& bytes, const std::string& name = "2.0.backup-1.journal") {
    m_prog.Write("download/" + name, bytes);
  }
  bool Exists(const std::string& name) const { return fs::exists(m_prog / name); }

  TempDir m_outside;  // beside the program folder
  TempDir m_prog;
};

TEST_F(RecoveryTest, StepsThatWereNeverTakenChangeNothing) {
  WriteJournal(Lines({{Kind::kFolder, L"new"}, {Kind::kFile, Rel({L"new", L"f"})}, {Kind::kReplace, L"app.bin"}}));
  ASSERT_EQ(install::RecoverInstall(L"download"), 0);
  EXPECT_EQ(m_prog.Read("app.bin"), "installed");
  EXPECT_FALSE(Exists("new"));
  EXPECT_TRUE(Exists("download/2.0.backup-1.journal.rolled-back"));
  EXPECT_FALSE(Exists("download/2.0.backup-1.journal"));
}

TEST_F(RecoveryTest, AJournalThatCannotBeTrustedIsKeptAndNothingIsTouched) {
  m_outside.Write("victim.txt", "outside the program folder");
  const std::string climb = "../" + m_outside.Path().filename().string() + "/victim.txt";
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"a path out of the program folder",
       Lines({{Kind::kFile, L"app.bin"}}) + Checked("file " + climb)},
      {"a damaged line", install::JournalHeader() + "file app.bin 00000000\n" + install::JournalLine({Kind::kFile, L"app.bin"})},
      {"not a journal", std::string("\x7f" "ELF\n", 5)},
  };
  for (const auto& [name, bytes] : cases) {
    WriteJournal(bytes);
    EXPECT_NE(install::RecoverInstall(L"download"), 0) << name;
    EXPECT_EQ(m_prog.Read("app.bin"), "installed") << name;
    EXPECT_EQ(m_outside.Read("victim.txt"), "outside the program folder") << name;
    EXPECT_TRUE(Exists("download/2.0.backup-1.journal")) << name << ": kept for the next start";
  }
}

TEST_F(RecoveryTest, AnInstallationUnderWayInAnotherRunIsLeftAlone) {
  // A second updater started while the first installs: the journal is open.
  install::InstallJournal journal;
  ASSERT_TRUE(journal.Create((m_prog / "download" / "3.0").wstring(), Rel({L"download", L"3.0"})));
  ASSERT_TRUE(journal.Append({{Kind::kFile, L"app.bin"}}));
  EXPECT_NE(install::RecoverInstall(L"download"), 0);
  EXPECT_EQ(m_prog.Read("app.bin"), "installed");
  EXPECT_TRUE(Exists("download/3.0.backup-1.journal"));
}

TEST_F(RecoveryTest, OnlyUnfinishedJournalsOfBackupFoldersAreActedOn) {
  const std::string removeApp = Lines({{Kind::kFile, L"app.bin"}});
  WriteJournal(removeApp, "2.0.backup-1.journal.finished");
  WriteJournal(removeApp, "2.0.backup-1.journal.rolled-back");
  WriteJournal(removeApp, "notes.journal");
  WriteJournal(removeApp, "2.0.backup-x.journal");
  ASSERT_EQ(install::RecoverInstall(L"download"), 0);
  EXPECT_EQ(m_prog.Read("app.bin"), "installed");
  // A missing download folder holds nothing to take back.
  fs::remove_all(m_prog / "download");
  EXPECT_EQ(install::RecoverInstall(L"download"), 0);
}

}  // namespace
