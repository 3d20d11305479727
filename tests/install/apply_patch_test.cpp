// Patched files: patches made by the zstd tool as deltas are published,
// applied by ApplyPatch, with the results checked against the files the tool
// was given and their digests against other tools' sums. Built into the tests
// of both builds; the tools run on the Linux side, under wine as well.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "install/fault_seam.h"
#include "install/package_entries.h"
#include "install/patch/apply_patch.h"
#include "platform/files.h"
#include "support/file_links.h"
#include "support/shell.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace install;

namespace {

// Bytes that do not compress, the same for a seed on every run: what a patch
// holds of them it must have found in the base.
std::string Noise(std::size_t size, unsigned seed) {
  std::mt19937_64 random(seed);
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; i += 8) {
    const std::uint64_t r = random();
    std::memcpy(bytes.data() + i, &r, std::min<std::size_t>(8, size - i));
  }
  return bytes;
}

std::string Hex(const std::array<unsigned char, 32>& hash) {
  std::string hex;
  for (unsigned char c : hash) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", c);
    hex += two;
  }
  return hex;
}

class ApplyPatchTest : public ::testing::Test {
 protected:
  ~ApplyPatchTest() override { fault::Reset(); }

  fs::path Write(const std::string& name, const std::string& bytes) const { return m_dir.Write(name, bytes); }
  std::wstring Path(const std::string& name) const { return (m_dir / name).wstring(); }

  // Runs a tool; its messages go into the failure.
  ::testing::AssertionResult Tool(const std::string& command) const {
    if (RunShell(command + " 2>" + ShellQuoted(m_dir / "tool.log")) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << command << "\n" << m_dir.Read("tool.log");
  }

  // The patch from `base` to `result` as deltas are published: level 19, the
  // long-distance window large enough for the larger file. `options` go to the
  // tool as well.
  ::testing::AssertionResult MakePatch(const std::string& base, const std::string& result, const std::string& patch,
                                       const std::string& options = "") const {
    const std::uint64_t larger = std::max(fs::file_size(m_dir / base), fs::file_size(m_dir / result));
    const int window = std::clamp(static_cast<int>(std::bit_width(larger)), 10, 31);
    return Tool("zstd -q -19 --long=" + std::to_string(window) + options + " --patch-from=" +
                ShellQuoted(m_dir / base) + " " + ShellQuoted(m_dir / result) + " -f -o " + ShellQuoted(m_dir / patch));
  }

  // The digest of the file `name` as other tools see it: its length, zlib's
  // CRC-32 of its bytes, b2sum's BLAKE2b-256 (as hex). Empty when b2sum fails.
  std::optional<std::pair<FileDigest, std::string>> Expected(const std::string& name) const {
    FileDigest digest;
    digest.crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
    std::ifstream in(m_dir / name, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
      const auto n = static_cast<uInt>(in.gcount());
      digest.crc = static_cast<std::uint32_t>(crc32(digest.crc, reinterpret_cast<const Bytef*>(buffer.data()), n));
      digest.size += n;
    }
    if (!Tool("b2sum -l 256 " + ShellQuoted(m_dir / name) + " >" + ShellQuoted(m_dir / "b2sum.txt"))) return {};
    return std::make_pair(digest, m_dir.Read("b2sum.txt").substr(0, 64));
  }

  // Checks `digest`, what ApplyPatch gave, against the other tools' digest of
  // `expected`, and against DigestOfFile of `output`.
  void CheckDigest(const FileDigest& digest, const std::string& expected, const std::string& output) const {
    const auto sums = Expected(expected);
    ASSERT_TRUE(sums);
    EXPECT_EQ(digest.size, sums->first.size);
    EXPECT_EQ(digest.crc, sums->first.crc);
    EXPECT_EQ(Hex(digest.hash), sums->second);
    FileDigest again;
    ASSERT_TRUE(DigestOfFile(m_dir.Path().wstring(), EntryPath(fs::path(output).wstring()), again));
    EXPECT_EQ(again.size, digest.size);
    EXPECT_EQ(again.crc, digest.crc);
    EXPECT_EQ(again.hash, digest.hash);
  }

  TempDir m_dir;
};

TEST_F(ApplyPatchTest, ThePatchedFileIsTheToolsResultWithItsDigest) {
  struct Case {
    const char* what;
    std::string base, result;
  };
  const std::string noise = Noise(3 << 20, 1);
  std::string edited = noise;
  edited.replace(1000, 7, "changed");
  edited.insert(2 << 20, Noise(500, 2));
  edited.resize(edited.size() - 3000);
  const std::vector<Case> cases = {
      // Over 1 MiB: the result is written in several pieces.
      {"a small change", noise, edited},
      {"a big change", Noise(200000, 3), Noise(150000, 4) + Noise(200000, 3).substr(50000, 100000)},
      {"an empty base", "", Noise(10000, 5)},
      {"a result the same as its base", Noise(70000, 6), Noise(70000, 6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write("old", c.base);
    Write("new", c.result);
    ASSERT_TRUE(MakePatch("old", "new", "patch"));
    FileDigest digest;
    // A result exactly as long as it may be.
    ASSERT_EQ(ApplyPatch(Path("old"), Path("patch"), Path("out"), c.result.size(), platform::kAttrNormal, 0, digest),
              kPatchOk);
    EXPECT_TRUE(m_dir.Read("out") == c.result);
    CheckDigest(digest, "new", "out");
  }
}

TEST_F(ApplyPatchTest, AnEmptyResultComesOfAnyBase) {
  // The tool's patch mode stops on an empty file; its plain frame of one is
  // what a patch to an empty result is, whatever the base.
  Write("old", Noise(5000, 7));
  Write("new", "");
  ASSERT_TRUE(Tool("zstd -q -19 " + ShellQuoted(m_dir / "new") + " -o " + ShellQuoted(m_dir / "patch")));
  FileDigest digest;
  ASSERT_EQ(ApplyPatch(Path("old"), Path("patch"), Path("out"), 0, platform::kAttrNormal, 0, digest), kPatchOk);
  EXPECT_EQ(fs::file_size(m_dir / "out"), 0u);
  CheckDigest(digest, "new", "out");
}

TEST_F(ApplyPatchTest, ARefusedPatchLeavesNoOutput) {
  const std::string base = Noise((1 << 20) + 300000, 8);
  std::string result = base;
  result.replace(400000, 5, "12345");
  result += "tail";
  Write("old", base);
  Write("new", result);
  ASSERT_TRUE(MakePatch("old", "new", "patch"));
  ASSERT_TRUE(MakePatch("old", "new", "sizeless", " --no-content-size"));
  const std::string patch = m_dir.Read("patch");
  std::string otherBase = base;
  otherBase[100] = static_cast<char>(otherBase[100] ^ 1);
  std::string flipped = patch;
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x40);
  Write("other-base", otherBase);
  Write("truncated", patch.substr(0, patch.size() / 2));
  Write("flipped", flipped);
  Write("twice", patch + patch);
  Write("no-patch", "PK\x03\x04 a zip entry, not a patch");
  Write("empty", "");

  struct Case {
    const char* what;
    const char* base;
    const char* patch;
    const char* output;
    std::uint64_t maxSize;
    int expected;
    fault::Point fault = fault::Point::kFileWrite;
    int failAt = 0;  // 0: nothing fails
  };
  const std::uint64_t size = result.size();
  const std::vector<Case> cases = {
      {"a patch for another base", "other-base", "patch", "out", size, kPatchCorrupt},
      {"a truncated patch", "old", "truncated", "out", size, kPatchCorrupt},
      {"a corrupt patch", "old", "flipped", "out", size, kPatchCorrupt},
      {"a second frame after the patch's", "old", "twice", "out", size, kPatchCorrupt},
      {"a result longer than allowed", "old", "patch", "out", size - 1, kPatchCorrupt},
      {"a patch that does not state its result's size", "old", "sizeless", "out", size, kPatchCorrupt},
      {"no patch at all", "old", "no-patch", "out", size, kPatchCorrupt},
      {"an empty patch", "old", "empty", "out", size, kPatchCorrupt},
      {"a missing base", "missing", "patch", "out", size, kPatchCannotRead},
      {"a missing patch", "old", "missing", "out", size, kPatchCannotRead},
      {"a read of the patch failing", "old", "patch", "out", size, kPatchCannotRead, fault::Point::kArchiveRead, 1},
      {"an output in a missing folder", "old", "patch", "missing/out", size, kPatchCannotWrite},
      {"a write failing half way", "old", "patch", "out", size, kPatchCannotWrite, fault::Point::kFileWrite, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fault::Reset();
    fault::FailAt(c.fault, c.failAt);
    FileDigest digest;
    digest.size = 1;
    EXPECT_EQ(ApplyPatch(Path(c.base), Path(c.patch), Path(c.output), c.maxSize, platform::kAttrNormal, 0, digest),
              c.expected);
    EXPECT_FALSE(platform::EntryExists(Path(c.output)));
    EXPECT_EQ(digest.size, 0u);
  }
  // The patch itself was sound.
  fault::Reset();
  FileDigest digest;
  EXPECT_EQ(ApplyPatch(Path("old"), Path("patch"), Path("out"), size, platform::kAttrNormal, 0, digest), kPatchOk);
  EXPECT_TRUE(m_dir.Read("out") == result);
}

TEST_F(ApplyPatchTest, DigestOfFileTakesOnlyARegularFileReachedWithoutLinks) {
  Write("dir/file", Noise(300000, 9));
  FileDigest digest;
  ASSERT_TRUE(DigestOfFile(m_dir.Path().wstring(), EntryPath(L"dir/file"), digest));
  const auto sums = Expected("dir/file");
  ASSERT_TRUE(sums);
  EXPECT_EQ(digest.size, sums->first.size);
  EXPECT_EQ(digest.crc, sums->first.crc);
  EXPECT_EQ(Hex(digest.hash), sums->second);

  std::vector<std::pair<const char*, std::wstring>> refused = {{"a folder", L"dir"}, {"nothing", L"dir/missing"}};
  ASSERT_TRUE(MakeLink(m_dir / "dir", m_dir / "dir-link"));
  refused.push_back({"a file through a link to its folder", L"dir-link/file"});
  // Wine shows a link to a file as the file itself.
  if (LinksToFilesAreSeen(m_dir / "dir" / "file")) {
    ASSERT_TRUE(MakeLink(m_dir / "dir" / "file", m_dir / "file-link"));
    refused.push_back({"a link to a file", L"file-link"});
  }
  for (const auto& [what, relative] : refused) {
    SCOPED_TRACE(what);
    EXPECT_FALSE(DigestOfFile(m_dir.Path().wstring(), EntryPath(relative), digest));
    EXPECT_EQ(digest.size, 0u);
  }
}

// A result over 128 MiB has a window over the decoder's default limit. The
// base's first MiB, which the result ends with, lies further back than that.
TEST_F(ApplyPatchTest, AWindowAboveTheDecodersDefaultLimit) {
  const std::string unique = Noise(1 << 20, 10);
  std::string result(std::size_t{128} << 20, '\0');
  Write("old", unique + result);
  result.replace(5000000, 7, "changed");
  result += unique + "tail";
  Write("new", result);
  const std::uint64_t size = result.size();
  result = {};
  ASSERT_TRUE(MakePatch("old", "new", "patch"));
  EXPECT_LT(fs::file_size(m_dir / "patch"), std::uintmax_t{1} << 20);
  // The tool's own decoder, at its default limit, refuses the patch.
  EXPECT_FALSE(Tool("zstd -d -q --patch-from=" + ShellQuoted(m_dir / "old") + " " + ShellQuoted(m_dir / "patch") +
                    " -o " + ShellQuoted(m_dir / "refused")));

  FileDigest digest;
  ASSERT_EQ(ApplyPatch(Path("old"), Path("patch"), Path("out"), size, platform::kAttrNormal, 0, digest), kPatchOk);
  // The same BLAKE2b-256 as the tool's input: the same bytes.
  CheckDigest(digest, "new", "out");
}

}  // namespace
