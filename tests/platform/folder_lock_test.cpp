// The folder lock on the real file system of each build, held by other real
// processes: one holder at a time, and a holder that is killed holds nothing,
// so a crashed updater never locks its folder for good.
#include "platform/folder_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "support/file_links.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using platform::FolderLock;
using platform::FolderLockResult;

namespace {

constexpr int kChildBusy = 3;

// Starts a process that takes the lock of `dir`'s download folder and keeps
// it; true once it holds it.
bool StartHolder(RunningProgram& holder, const TempDir& dir) {
  if (!holder.Start(FOLDER_LOCK_CHILD, {"hold", dir.Path().string()})) return false;
  while (!fs::exists(dir / "holding")) {
    if (!holder.Running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// What another process gets when it tries the lock of `dir`'s download folder.
int TryFromAnotherProcess(const TempDir& dir) {
  return RunProgram(FOLDER_LOCK_CHILD, {"try", dir.Path().string()}).code;
}

TEST(FolderLock, OneHolderAtATimeAndAKilledHolderHoldsNothing) {
  const TempDir dir;
  const std::wstring base = dir.Path().wstring();
  RunningProgram holder;
  ASSERT_TRUE(StartHolder(holder, dir));

  FolderLock lock;
  EXPECT_EQ(lock.Take(base, L"download"), FolderLockResult::kBusy);
  EXPECT_TRUE(holder.Kill().killed);
  // The killed process could not release anything itself; the system did.
  ASSERT_EQ(lock.Take(base, L"download"), FolderLockResult::kTaken);
  EXPECT_EQ(lock.Take(base, L"download"), FolderLockResult::kTaken) << "taking it again changes nothing";
  EXPECT_EQ(TryFromAnotherProcess(dir), kChildBusy);
  {
    FolderLock second;
    EXPECT_EQ(second.Take(base, L"download"), FolderLockResult::kBusy) << "one holder within a process too";
  }
  EXPECT_TRUE(fs::is_regular_file(dir / "download" / "updater.lock"));
}

TEST(FolderLock, ReleasedWhenTheHolderGoes) {
  const TempDir dir;
  {
    FolderLock lock;
    ASSERT_EQ(lock.Take(dir.Path().wstring(), L"download"), FolderLockResult::kTaken);
  }
  EXPECT_EQ(TryFromAnotherProcess(dir), 0);
  // The file stays for the next run.
  EXPECT_TRUE(fs::is_regular_file(dir / "download" / "updater.lock"));
}

TEST(FolderLock, MakesTheFolderButFollowsNoLink) {
  struct Case {
    const char* name;
    std::function<void(const TempDir& dir, const TempDir& elsewhere)> lay;
    FolderLockResult result;
  };
  const Case cases[] = {
      {"no download folder yet", [](const TempDir&, const TempDir&) {}, FolderLockResult::kTaken},
      {"a download folder with an earlier run's lock file",
       [](const TempDir& dir, const TempDir&) {
         dir.Write("download/updater.lock", "");
         dir.Write("download/1.1/package.zip", "zip");
       },
       FolderLockResult::kTaken},
      {"the download folder is a link",
       [](const TempDir& dir, const TempDir& elsewhere) {
         ASSERT_TRUE(MakeLink(elsewhere.Path(), dir / "download"));
       },
       FolderLockResult::kUnavailable},
      {"the lock file is a link",
       [](const TempDir& dir, const TempDir& elsewhere) {
         fs::create_directory(dir / "download");
         ASSERT_TRUE(MakeLink(elsewhere / "updater.lock", dir / "download" / "updater.lock"));
       },
       FolderLockResult::kUnavailable},
      {"the download folder is a file", [](const TempDir& dir, const TempDir&) { dir.Write("download", "x"); },
       FolderLockResult::kUnavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    const TempDir elsewhere;
    elsewhere.Write("updater.lock", "theirs");
    if (std::string(c.name) == "the lock file is a link" && !LinksToFilesAreSeen(elsewhere / "updater.lock"))
      continue;  // wine shows such a link as the file itself
    c.lay(dir, elsewhere);
    FolderLock lock;
    EXPECT_EQ(lock.Take(dir.Path().wstring(), L"download"), c.result);
    if (c.result == FolderLockResult::kTaken) {
      EXPECT_TRUE(fs::is_regular_file(dir / "download" / "updater.lock"));
    }
    EXPECT_EQ(elsewhere.Read("updater.lock"), "theirs");
  }
}

TEST(FolderLock, AMissingProgramFolderIsNoLock) {
  const TempDir dir;
  FolderLock lock;
  EXPECT_EQ(lock.Take((dir / "none").wstring(), L"download"), FolderLockResult::kUnavailable);
  EXPECT_EQ(lock.Take(dir.Path().wstring(), L"a/b"), FolderLockResult::kUnavailable) << "not a plain name";
}

#ifndef _WIN32
// Permissions bind every user but the superuser.
TEST(FolderLock, AFolderThatCannotBeWrittenIsNoLockUnlessTheFileIsThere) {
  if (::geteuid() == 0) GTEST_SKIP() << "the superuser writes everywhere";
  const TempDir dir;
  fs::permissions(dir.Path(), fs::perms::owner_read | fs::perms::owner_exec);
  FolderLock none;
  EXPECT_EQ(none.Take(dir.Path().wstring(), L"download"), FolderLockResult::kUnavailable);

  fs::permissions(dir.Path(), fs::perms::owner_all);
  dir.Write("download/updater.lock", "");
  fs::permissions(dir / "download" / "updater.lock", fs::perms::owner_read);
  fs::permissions(dir / "download", fs::perms::owner_read | fs::perms::owner_exec);
  FolderLock lock;
  EXPECT_EQ(lock.Take(dir.Path().wstring(), L"download"), FolderLockResult::kTaken);
  EXPECT_EQ(TryFromAnotherProcess(dir), kChildBusy);
}
#endif

}  // namespace
