// What others may have put in the program folder and its "download" folder -
// files left over, links to elsewhere, journals of their own making - never
// enters an installation, never leads a write or a removal out of the folder,
// and never costs the user a file.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "install/extract.h"
#include "install/install_files.h"
#include "install/install_journal.h"
#include "install/installation.h"
#include "install/recovery.h"
#include "support/file_links.h"
#include "support/folder_entries.h"
#include "support/temp_dir.h"
#include "zip_builder.h"

namespace fs = std::filesystem;
using namespace install;
using namespace ziptest;

namespace {

// A program folder (the current directory) at version 1.0 and, apart from it,
// a folder of someone else's whose files must stay as they are.
struct Scene {
  Scene() : m_prog(true) {
    m_prog.Write("app.txt", "old app");
    m_prog.Write("user.txt", "the user's own");
    m_prog.Write("update.cfg", "[VERSION]\nLOCAL_VERSION=1.0\n");
    m_outside.Write("x.txt", "outside x");
    m_outside.Write("secret.txt", "secret");
    m_outside.Write("evil.cfg", "[VERSION]\nLOCAL_VERSION=9.9\n");
    m_outside.Write("backup/update.cfg", "[VERSION]\nLOCAL_VERSION=9.9\n");
  }

  void ExpectOutsideUntouched() {
    EXPECT_EQ(m_outside.Read("x.txt"), "outside x");
    EXPECT_EQ(m_outside.Read("secret.txt"), "secret");
    EXPECT_EQ(m_outside.Read("evil.cfg"), "[VERSION]\nLOCAL_VERSION=9.9\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(m_outside.Path()), fs::directory_iterator()), 4);
  }

  void ExpectProgramAsItWas() {
    EXPECT_EQ(m_prog.Read("app.txt"), "old app");
    EXPECT_EQ(m_prog.Read("user.txt"), "the user's own");
    EXPECT_EQ(m_prog.Read("update.cfg"), "[VERSION]\nLOCAL_VERSION=1.0\n");
  }

  // The road of an update from the folder's preparation to the installation,
  // with `meanwhile` run once the version folder is made: 0, or the step's
  // own code of the step that failed.
  int Update(const std::vector<Item>& items, const std::function<void()>& meanwhile = [] {}) {
    WriteZip(m_publisher / "pkg.zip", items);
    std::wstring package = L"pkg.zip", folder;
    if (!PrepareDownloadDir(L"download", L"1.1", package, folder)) return 1;
    fs::copy_file(m_publisher / "pkg.zip", fs::path(package));  // what the download stores
    meanwhile();
    PackageEntries entries;
    if (const int rc = UnzipToFolder(package, folder, &entries)) return rc;
    return InstallFiles(folder, entries);
  }

  fs::path Version() const { return m_prog / "download" / "1.1"; }

  // Journals written by someone other than the updater, as the next start
  // finds them in the download folder.
  void WriteJournal(const std::vector<JournalStep>& steps) {
    std::string text = JournalHeader();
    for (const JournalStep& step : steps) text += JournalLine(step);
    m_prog.Write("download/1.1.backup-1.journal", text);
  }

  TempDir m_prog;
  TempDir m_outside;
  TempDir m_publisher;
};

std::wstring P(const char* path) { return fs::path(path).make_preferred().wstring(); }

TEST(Planted, WhatLayInTheVersionFolderIsMovedAsideAndNeverInstalled) {
  struct Case {
    const char* what;
    std::function<void(Scene&)> plant;
  };
  const Case cases[] = {
      {"a leftover file", [](Scene& t) { t.m_prog.Write("download/1.1/version.dll", "planted"); }},
      {"a link to a folder elsewhere",
       [](Scene& t) {
         fs::create_directories(t.Version());
         ASSERT_TRUE(MakeLink(t.m_outside.Path(), t.Version() / "sub"));
       }},
      {"a link to a file elsewhere",
       [](Scene& t) {
         fs::create_directories(t.Version());
         ASSERT_TRUE(MakeLink(t.m_outside / "secret.txt", t.Version() / "leak.txt"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene t;
    c.plant(t);
    ASSERT_EQ(t.Update({File("app.txt", "new app"), File("sub/x.txt", "new x")}), 0);
    EXPECT_EQ(t.m_prog.Read("app.txt"), "new app");
    EXPECT_EQ(t.m_prog.Read("sub/x.txt"), "new x");
    EXPECT_EQ(t.m_prog.Read("pkg.zip"), t.m_prog.Read("download/1.1/pkg.zip"));
    EXPECT_FALSE(fs::exists(t.m_prog / "version.dll"));
    EXPECT_FALSE(fs::exists(t.m_prog / "leak.txt"));
    // Nothing the updater wrote or found is deleted: the old folder is aside.
    EXPECT_TRUE(fs::exists(fs::symlink_status(t.m_prog / "download" / "1.1.old-1")));
    t.ExpectOutsideUntouched();
  }
}

TEST(Planted, ALinkOnTheWayIsNeitherWrittenNorRemovedThrough) {
  struct Case {
    const char* what;
    std::function<void(Scene&)> plant;     // before the update
    std::function<void(Scene&)> meanwhile; // once the version folder is made
  };
  const auto linkSub = [](const fs::path& where) {
    return [where](Scene& t) { ASSERT_TRUE(MakeLink(t.m_outside.Path(), t.m_prog.Path() / where)); };
  };
  const Case cases[] = {
      {"a link in the program folder on an entry's path", linkSub("sub"), [](Scene&) {}},
      {"a link put into the version folder after it was made", [](Scene&) {}, linkSub("download/1.1/sub")},
      {"a link in place of the download folder", linkSub("download"), [](Scene&) {}},
      {"a link in place of the version folder",
       [](Scene& t) {
         fs::create_directories(t.m_prog / "download");
         ASSERT_TRUE(MakeLink(t.m_outside.Path(), t.Version()));
       },
       [](Scene&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene t;
    c.plant(t);
    // A corrupt entry after the blocked one: the cleanup of what was unpacked
    // must not reach the outside file either.
    Item broken = File("sub/y.txt", "broken", 0644, 0);
    broken.raw = true;
    broken.crc = 1;
    broken.size = broken.data.size();
    EXPECT_NE(t.Update({File("app.txt", "new app"), File("sub/x.txt", "new x"), broken},
                       [&] { c.meanwhile(t); }),
              0);
    t.ExpectProgramAsItWas();
    t.ExpectOutsideUntouched();
  }
}

TEST(HostileJournal, NothingOutsideAndNothingOfTheUsersIsTouched) {
  struct Case {
    const char* what;
    std::function<void(Scene&)> plant;
    int recovery;  // what RecoverInstall gives
    bool linksToAFile = false;
  };
  const Case cases[] = {
      {"steps inside the download folder, through a link to elsewhere",
       [](Scene& t) {
         fs::create_directories(t.m_prog / "download");
         ASSERT_TRUE(MakeLink(t.m_outside.Path(), t.m_prog / "download" / "link"));
         JournalStep file{JournalStep::Kind::kFile, P("download/link/x.txt")};
         file.checked = true;
         const PackageEntries outside = FolderEntries(t.m_outside.Path());
         for (const PackageEntry& e : outside)
           if (e.path == L"x.txt") file.size = e.size, file.crc = e.crc;
         t.WriteJournal({{JournalStep::Kind::kFolder, P("download/link")},
                         file,
                         {JournalStep::Kind::kReplace, P("download/link/secret.txt")},
                         {JournalStep::Kind::kReplace, P("download/link/update.cfg")}});
         t.m_prog.Write("download/1.1.backup-1/download/link/secret.txt", "replaced");
       },
       COPY_FAILED},
      {"a file step naming the user's file, with nothing or something else to compare",
       [](Scene& t) {
         JournalStep wrong{JournalStep::Kind::kFile, P("user.txt")};
         wrong.checked = true;
         wrong.size = 14;
         wrong.crc = 0x12345678;
         t.WriteJournal({{JournalStep::Kind::kFile, P("user.txt")}, wrong});
         fs::create_directories(t.m_prog / "download" / "1.1.backup-1");
       },
       0},
      {"a kept settings file that is a link to elsewhere",
       [](Scene& t) {
         t.WriteJournal({{JournalStep::Kind::kSettings, P("update.cfg")}});
         fs::create_directories(t.m_prog / "download" / "1.1.backup-1");
         ASSERT_TRUE(MakeLink(t.m_outside / "evil.cfg", t.m_prog / "download" / "1.1.backup-1" / "update.cfg"));
       },
       COPY_FAILED, true},
      {"a backup folder that is a link to elsewhere",
       [](Scene& t) {
         t.WriteJournal({{JournalStep::Kind::kSettings, P("update.cfg")}});
         ASSERT_TRUE(MakeLink(t.m_outside / "backup", t.m_prog / "download" / "1.1.backup-1"));
       },
       COPY_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene t;
    c.plant(t);
    if (c.linksToAFile && !LinksToFilesAreSeen(t.m_outside / "secret.txt")) {
      // Wine shows a link to a file as the file itself; Windows and POSIX do not.
      std::cout << "not here: " << c.what << "\n";
      continue;
    }
    EXPECT_EQ(RecoverInstall(L"download"), c.recovery);
    t.ExpectProgramAsItWas();
    t.ExpectOutsideUntouched();
    EXPECT_EQ(t.m_outside.Read("backup/update.cfg"), "[VERSION]\nLOCAL_VERSION=9.9\n");
  }
}

TEST(Planted, ARollbackKeepsAFileThatChangedSinceTheInstallationWroteIt) {
  Scene t;
  t.m_prog.Write("download/1.1/app.txt", "new app");
  t.m_prog.Write("download/1.1/newdir/new.txt", "new");
  t.m_prog.Write("download/1.1/other.txt", "other");
  Installation installation;
  ASSERT_EQ(installation.Install(fs::current_path().wstring(), t.Version().wstring(), FolderEntries(t.Version())), 0);
  t.m_prog.Write("newdir/new.txt", "the user wrote here since");
  ASSERT_EQ(installation.RollBack(), 0);
  t.ExpectProgramAsItWas();
  EXPECT_EQ(t.m_prog.Read("newdir/new.txt"), "the user wrote here since");
  EXPECT_FALSE(fs::exists(t.m_prog / "other.txt"));  // still as written: ours, and taken away
}

}  // namespace
