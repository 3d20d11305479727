// What the look below a folder finds, on the real file system of each build:
// links are seen, never followed, at every level.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files.h"
#include "support/file_links.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using platform::EntryKind;

TEST(LookBelow, SeesLinksAtEveryLevelWithoutFollowingThem) {
  const TempDir dir;
  const TempDir elsewhere;
  elsewhere.Write("inside/f.txt", "elsewhere");
  dir.Write("real/f.txt", "12345");
  dir.Write("file.txt", "x");
  ASSERT_TRUE(MakeLink(elsewhere / "inside", dir / "real" / "folder-link"));
  ASSERT_TRUE(MakeLink(elsewhere.Path(), dir / "top-link"));
  const std::wstring base = dir.Path().wstring();
  const auto p = [](const char* text) { return fs::path(text).make_preferred().wstring(); };

  struct Case {
    const char* relative;
    EntryKind kind;
  };
  for (const Case& c : {Case{"", EntryKind::kFolder}, Case{"real", EntryKind::kFolder},
                        Case{"real/f.txt", EntryKind::kFile}, Case{"./real//f.txt", EntryKind::kFile},
                        Case{"real/none", EntryKind::kMissing}, Case{"none/deeper/f.txt", EntryKind::kMissing},
                        Case{"real/folder-link", EntryKind::kLink}, Case{"top-link", EntryKind::kLink},
                        Case{"real/folder-link/f.txt", EntryKind::kBlocked},
                        Case{"top-link/inside/f.txt", EntryKind::kBlocked},
                        Case{"file.txt/f.txt", EntryKind::kBlocked}, Case{"real/../file.txt", EntryKind::kBlocked}}) {
    EXPECT_EQ(platform::LookBelow(base, p(c.relative)), c.kind) << c.relative;
  }
  std::uint64_t size = 0;
  EXPECT_EQ(platform::LookBelow(base, p("real/f.txt"), &size), EntryKind::kFile);
  EXPECT_EQ(size, 5u);
  // The base itself is taken as given, even when it is reached through a link.
  EXPECT_EQ(platform::LookBelow((dir / "top-link").wstring(), p("inside/f.txt")), EntryKind::kFile);
}
