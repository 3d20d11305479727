// The free space of a file system, as the platform reports it.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files.h"
#include "support/temp_dir.h"

TEST(FreeDiskSpace, MatchesWhatTheSystemLibrarySees) {
  TempDir dir;
  std::uint64_t bytes = 0;
  ASSERT_TRUE(platform::FreeDiskSpace(dir.Path().wstring(), bytes));
  // The standard library asks the same system call; other writers on the
  // machine may move the figure a little between the two reads.
  const auto expected = std::filesystem::space(dir.Path()).available;
  const std::uint64_t slack = 256ull << 20;
  EXPECT_GT(bytes, 0u);
  EXPECT_LE(bytes, expected + slack);
  EXPECT_GE(bytes + slack, expected);
}

TEST(FreeDiskSpace, MissingFolderFailsWithZero) {
  TempDir dir;
  std::uint64_t bytes = 123;
  EXPECT_FALSE(platform::FreeDiskSpace((dir / "missing").wstring(), bytes));
  EXPECT_EQ(bytes, 0u);
}
