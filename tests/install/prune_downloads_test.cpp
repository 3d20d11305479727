// Housekeeping of the download folder on real folders: after several
// installations only the newest versions' records stay, ordered by when they
// were installed; what is not a record of a finished installation, and every
// link, stays where it is.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "install/prune_downloads.h"
#include "install/remove_tree.h"
#include "support/file_links.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace install;

namespace {

std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// A download folder after these installations, oldest first: 1.9, 1.10 (an
// attempt taken back first), 1.2, then 0.5 - the one just installed, whose
// journal a clock set back made the oldest of all. Names compared as text
// would order them otherwise. 3.0 was tried once and taken back.
struct Scene {
  Scene() {
    const auto now = fs::file_time_type::clock::now();
    const auto record = [&](const std::string& version, const std::string& backup, const char* end, int hoursAgo) {
      prog.Write("download/" + version + "/pkg-" + version + ".zip", "package");
      prog.Write("download/" + version + "." + backup + "/app.txt", "old app");
      const fs::path journal = prog.Write("download/" + version + "." + backup + ".journal" + end, "journal");
      fs::last_write_time(journal, now - std::chrono::hours(hoursAgo));
    };
    record("1.9", "backup-1", ".finished", 40);
    record("1.10", "backup-2", ".rolled-back", 35);
    record("1.10", "backup-1", ".finished", 30);
    record("1.2", "backup-1", ".finished", 20);
    record("0.5", "backup-1", ".finished", 50);
    record("3.0", "backup-1", ".rolled-back", 10);
    prog.Write("download/1.9.old-1/pkg-1.9.zip", "an earlier attempt");
    // Read-only, as backups of read-only files are.
    fs::permissions(prog.Write("download/1.9.backup-1/sub/ro.txt", "old"), fs::perms::owner_read | fs::perms::group_read);
    // An installation that did not end: its journal and backup are the next
    // start's to take back.
    prog.Write("download/1.9.backup-3.journal", "journal");
    prog.Write("download/1.9.backup-3/app.txt", "old app");
    prog.Write("download/updater.lock", "");
    prog.Write("download/notes.txt", "the user's own");
    prog.Write("download/mine/a.txt", "the user's own");
    prog.Write("download/mine.old-1/a.txt", "the user's own");
    outside.Write("keep.txt", "outside");
    linked = MakeLink(outside.Path(), prog / "download/1.9.old-2") &&
             MakeLink(outside.Path(), prog / "download/1.10/link");
  }

  TempDir prog;
  TempDir outside;
  bool linked = false;
};

TEST(PruneDownloads, KeepsTheNewestInstalledVersionsAndNothingElseOfTheirs) {
  const std::set<std::string> always = {"0.5", "0.5.backup-1", "0.5.backup-1.journal.finished", "1.9.backup-3",
                                        "1.9.backup-3.journal", "updater.lock", "notes.txt", "mine", "mine.old-1",
                                        "1.9.old-2"};
  const std::set<std::string> of12 = {"1.2", "1.2.backup-1", "1.2.backup-1.journal.finished"};
  const std::set<std::string> of110 = {"1.10", "1.10.backup-1", "1.10.backup-1.journal.finished", "1.10.backup-2",
                                       "1.10.backup-2.journal.rolled-back"};
  const std::set<std::string> of19 = {"1.9", "1.9.old-1", "1.9.backup-1", "1.9.backup-1.journal.finished"};
  struct Case {
    std::size_t keep;
    std::vector<const std::set<std::string>*> kept;
  };
  for (const Case& c : {Case{1, {}}, Case{2, {&of12}}, Case{3, {&of12, &of110}}, Case{10, {&of12, &of110, &of19}}}) {
    SCOPED_TRACE("keep " + std::to_string(c.keep));
    Scene scene;
    ASSERT_TRUE(scene.linked);
    std::set<std::string> expected = always;
    for (const auto* set : c.kept) expected.insert(set->begin(), set->end());
    // The link inside 1.10 keeps that folder, link alone, when it goes; a
    // link left (1.9.old-2 too) makes the result false.
    if (c.keep < 3) expected.insert("1.10");
    EXPECT_EQ(PruneDownloads(scene.prog.Path().wstring(), L"download", L"0.5", c.keep), c.keep >= 10);
    EXPECT_EQ(Names(scene.prog / "download"), expected);
    if (c.keep < 3) {
      EXPECT_EQ(Names(scene.prog / "download/1.10"), std::set<std::string>{"link"});
    }
    EXPECT_EQ(scene.prog.Read("download/1.9.backup-3/app.txt"), "old app");
    EXPECT_EQ(scene.prog.Read("download/mine/a.txt"), "the user's own");
    EXPECT_EQ(Names(scene.outside.Path()), std::set<std::string>{"keep.txt"});
    EXPECT_EQ(scene.outside.Read("keep.txt"), "outside");
  }
}

TEST(PruneDownloads, ADownloadFolderThatIsALinkIsNotLookedInto) {
  TempDir prog;
  TempDir outside;
  outside.Write("1.0.backup-1.journal.finished", "journal");
  outside.Write("1.0/a.txt", "a");
  ASSERT_TRUE(MakeLink(outside.Path(), prog / "download"));
  EXPECT_FALSE(PruneDownloads(prog.Path().wstring(), L"download", L"1.1", 1));
  EXPECT_EQ(Names(outside.Path()), (std::set<std::string>{"1.0", "1.0.backup-1.journal.finished"}));
}

TEST(RemoveTreeBelow, RemovesAFileOrATreeAndNothingMissingIsAFailure) {
  TempDir base;
  base.Write("tree/a/b/c.txt", "c");
  base.Write("tree/d.txt", "d");
  base.Write("file.txt", "f");
  EXPECT_TRUE(RemoveTreeBelow(base.Path().wstring(), L"tree"));
  EXPECT_TRUE(RemoveTreeBelow(base.Path().wstring(), L"file.txt"));
  EXPECT_TRUE(RemoveTreeBelow(base.Path().wstring(), L"missing"));
  EXPECT_TRUE(Names(base.Path()).empty());
}

}  // namespace
