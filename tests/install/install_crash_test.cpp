// An installation killed after each of its steps, in a process of its own,
// and taken back by the next start; a rollback killed after each of its
// steps, and finished by the next start. Real files, real processes, both
// platforms.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "install/install_files.h"
#include "install/patch/apply_patch.h"
#include "install/recovery.h"
#include "support/run_program.h"
#include "support/patch_tool.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Everything below `root` but its "download" folder, as a user of the program
// folder would see it: folders, and each file's permissions, time and content.
std::map<std::string, std::string> Tree(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).generic_string();
    if (rel == "download") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_directory()) {
      tree[rel] = "folder";
      continue;
    }
    std::ifstream in(it->path(), std::ios::binary);
    const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    tree[rel] = std::to_string(static_cast<int>(it->status().permissions())) + " " +
                std::to_string(fs::last_write_time(it->path()).time_since_epoch().count()) + " " +
                (content.size() <= 64 ? content : std::to_string(std::hash<std::string>{}(content)));
  }
  return tree;
}

// Journals of installations that did not end.
std::vector<std::string> Unfinished(const fs::path& download) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(download))
    if (e.path().extension() == ".journal") found.push_back(e.path().filename().string());
  return found;
}

// A program folder at version 1.0, and version 2.0 unpacked below it as a
// delta: files replaced (one read-only), created in an existing folder and in
// new nested folders, one patched, one removed, and one left alone.
class InstallCrashTest : public ::testing::Test {
 protected:
  InstallCrashTest() : m_prog(true) {
    m_prog.Write("Norvane.exe", "old main");
    fs::permissions(m_prog / "Norvane.exe", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    m_prog.Write("readme.txt", "Norvane 1.0");
    m_prog.Write("data/a.txt", "old a");
    m_prog.Write("data/keep.txt", "not in the package");
    m_prog.Write("update.cfg", "[SERVER]\nMSG_SERVER_HOST=127.0.0.1:9\nMSG_SERVER_SUFFIX=\n[VERSION]\nLOCAL_VERSION=1.0\n");
    m_prog.Write("download/2.0/norvane-2.0.zip", "the package");
    m_prog.Write("download/2.0/Norvane.exe", "new main");
    m_prog.Write("download/2.0/readme.txt", "Norvane 2.0");
    m_prog.Write("download/2.0/data/a.txt", "new a");
    m_prog.Write("download/2.0/data/new.txt", "new file in an old folder");
    m_prog.Write("download/2.0/plugins/x.dll", "x");
    m_prog.Write("download/2.0/plugins/deep/y.bin", std::string(100000, 'y'));

    // A file patched by the zstd tool, and one the new version no longer has.
    m_prog.Write("data/big.bin", BigFile(1));
    m_prog.Write("old.dll", "a library 2.0 no longer ships");
    m_scratch.Write("big.bin", BigFile(2));
    EXPECT_TRUE(MakeZstdPatch(m_prog / "data/big.bin", m_scratch / "big.bin", m_scratch / "0.zst"));
    fs::create_directories(m_prog / "download/2.0/.delta/patches");
    fs::copy_file(m_scratch / "0.zst", m_prog / "download/2.0/.delta/patches/0.zst");
    install::FileDigest oldBig, newBig, oldDll;
    EXPECT_TRUE(install::DigestOfFile(m_prog.Path().wstring(), fs::path("data/big.bin").make_preferred().wstring(),
                                      oldBig));
    EXPECT_TRUE(install::DigestOfFile(m_scratch.Path().wstring(), L"big.bin", newBig));
    EXPECT_TRUE(install::DigestOfFile(m_prog.Path().wstring(), L"old.dll", oldDll));
    m_prog.Write("download/2.0/.delta/manifest.json",
                 "{\"format\": 1, \"from\": \"1.0\", \"to\": \"2.0\", \"patched\": [{\"path\": "
                 "\"data/big.bin\", \"patch\": \".delta/patches/0.zst\", \"base\": \"" + HashHex(oldBig.hash) +
                 "\", \"base_size\": " + std::to_string(oldBig.size) + ", \"result\": \"" + HashHex(newBig.hash) +
                 "\", \"size\": " + std::to_string(newBig.size) + "}], \"removed\": [{\"path\": \"old.dll\", "
                 "\"hash\": \"" + HashHex(oldDll.hash) + "\", \"size\": " + std::to_string(oldDll.size) + "}]}");
  }

  // Text of some size that changes a little from one version to the next.
  static std::string BigFile(int version) {
    std::string text;
    for (int i = 0; text.size() < 300000; ++i)
      text += "record " + std::to_string(i) + (i % 997 == 0 ? " of version " + std::to_string(version) : "") + "\n";
    return text;
  }

  // As every run unpacks into a folder of its own: the patched file is made
  // anew by each attempt.
  void FreshVersionFolder() {
    std::error_code ec;
    fs::remove(m_prog / "download/2.0/data/big.bin", ec);
  }

  ProgramEnd Child(const std::vector<std::string>& args) { return RunProgram(INSTALL_CRASH_CHILD, args); }
  std::string Version() const { return (m_prog / "download" / "2.0").string(); }

  TempDir m_prog;
  TempDir m_scratch;
};

TEST_F(InstallCrashTest, KilledAfterAnyStepTheNextStartTakesItBack) {
  const auto before = Tree(m_prog.Path());
  int step = 1;
  for (;; ++step) {
    SCOPED_TRACE(testing::Message() << "killed after step " << step);
    FreshVersionFolder();
    const ProgramEnd end = Child({"install", std::to_string(step), Version()});
    if (!end.killed) {
      ASSERT_EQ(end.code, 0);
      break;
    }
    ASSERT_EQ(install::RecoverInstall(L"download"), 0);
    EXPECT_EQ(Tree(m_prog.Path()), before);  // the settings file and no temporary file included
    EXPECT_TRUE(Unfinished(m_prog / "download").empty());
    // Taken back once for all: the next start finds nothing to do.
    ASSERT_EQ(install::RecoverInstall(L"download"), 0);
    EXPECT_EQ(Tree(m_prog.Path()), before);
    ASSERT_LT(step, 200) << "the installation never ends";
  }
  // Journal, folders, moves and copies, flushes, settings and commit.
  EXPECT_GT(step, 20);

  // Past the last step the installation is complete and stays.
  ASSERT_EQ(install::RecoverInstall(L"download"), 0);
  EXPECT_EQ(m_prog.Read("Norvane.exe"), "new main");
  EXPECT_EQ(m_prog.Read("plugins/deep/y.bin"), std::string(100000, 'y'));
  EXPECT_EQ(m_prog.Read("data/keep.txt"), "not in the package");
  EXPECT_EQ(m_prog.Read("data/big.bin"), BigFile(2));
  EXPECT_FALSE(fs::exists(m_prog / "old.dll"));
  const std::string cfg = m_prog.Read("update.cfg");
  EXPECT_NE(cfg.find("LOCAL_VERSION=2.0"), std::string::npos) << cfg;
  EXPECT_NE(cfg.find("RELEASE_TIME=1714564800"), std::string::npos) << cfg;
}

TEST_F(InstallCrashTest, ARollbackKilledAfterAnyStepIsFinishedByTheNextStart) {
  const auto before = Tree(m_prog.Path());
  // Everything installed and both values written, but not committed.
  ASSERT_EQ(Child({"install", "0", Version(), "uncommitted"}).code, 5);
  ASSERT_EQ(m_prog.Read("Norvane.exe"), "new main");
  int step = 1;
  for (;; ++step) {
    SCOPED_TRACE(testing::Message() << "rollback killed after step " << step);
    const ProgramEnd end = Child({"recover", std::to_string(step)});
    if (!end.killed) {
      ASSERT_EQ(end.code, 0);
      break;
    }
    ASSERT_EQ(Unfinished(m_prog / "download").size(), 1u);
    ASSERT_LT(step, 200) << "the rollback never ends";
  }
  EXPECT_GT(step, 5);
  EXPECT_EQ(Tree(m_prog.Path()), before);
  EXPECT_TRUE(Unfinished(m_prog / "download").empty());
}

}  // namespace
