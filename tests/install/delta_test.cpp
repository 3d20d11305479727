// A delta package laid into the version folder: its manifest read, its bases
// checked before anything is patched, its patches (made by the zstd tool)
// applied, and the files it removes taken only where they are the old
// version's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "install/install_files.h"
#include "install/installation.h"
#include "install/patch/apply_delta.h"
#include "install/patch/apply_patch.h"
#include "install/patch/delta_manifest.h"
#include "support/folder_entries.h"
#include "support/patch_tool.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace install;

namespace {

// Sixty-four lowercase hex digits, the only hash form the manifest accepts. Capitals and other
// lengths are refused below.
const std::string kHash(64, 'a');

// Paths come back from the manifest with the platform's preferred separator, so the expected paths
// are converted the same way.
std::wstring P(const char* path) { return fs::path(path).make_preferred().wstring(); }

TEST(DeltaManifest, OnlyAnExactManifestIsRead) {
  const std::string patch = R"({"path": "bin/app.exe", "patch": ".delta/patches/0.zst", "base": ")" + kHash +
                            R"(", "base_size": 10, "result": ")" + kHash + R"(", "size": 12})";
  const std::string removal = R"({"path": "old.dll", "hash": ")" + kHash + R"(", "size": 3})";
  const auto manifest = [](const std::string& patched, const std::string& removed) {
    return R"({"format": 1, "from": "1.0", "to": "1.1", "patched": [)" + patched + R"(], "removed": [)" + removed +
           "]}";
  };
  // Replaces the first occurrence of `from` in the full manifest. A `from` that does not occur
  // makes replace throw std::out_of_range.
  const auto with = [&](const std::string& from, const std::string& to) {
    std::string text = manifest(patch, removal);
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Case {
    const char* what;
    std::string text;
    bool read;
  };
  // "BIN/APP.EXE" against "bin/app.exe" shows that a path named both patched and removed is caught
  // regardless of letter case.
  const Case cases[] = {
      {"a patch and a removal", manifest(patch, removal), true},
      {"nothing to patch or remove", R"({"format": 1, "from": "1.0", "to": "1.1"})", true},
      {"another format", with(R"("format": 1)", R"("format": 2)"), false},
      {"no base version", with(R"("from": "1.0", )", ""), false},
      {"a size of the wrong kind", with(R"("size": 12)", R"("size": "12")"), false},
      {"a size that is no whole number", with(R"("size": 12)", R"("size": 12.5)"), false},
      {"a size past 2 GiB", with(R"("size": 12)", R"("size": 2147483648)"), false},
      {"a hash in capitals", with(R"("base": ")" + kHash, R"("base": ")" + std::string(64, 'A')), false},
      {"a hash cut short", with(R"("base": ")" + kHash, R"("base": ")" + std::string(62, 'a')), false},
      {"a path leaving the folder", with("bin/app.exe", "../app.exe"), false},
      {"an absolute path", with("bin/app.exe", "/bin/app.exe"), false},
      {"a device name", with("bin/app.exe", "bin/aux.exe"), false},
      {"a path inside a folder the installation leaves out", with("bin/app.exe", ".cache/app.exe"), false},
      {"a folder's name", with("bin/app.exe", "bin/"), false},
      {"a patch outside .delta/", with(".delta/patches/0.zst", "patches/0.zst"), false},
      {"a path both patched and removed", with("old.dll", "BIN/APP.EXE"), false},
      {"a list of the wrong kind", R"({"format": 1, "from": "1.0", "to": "1.1", "patched": {}})", false},
      {"not JSON", "{", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeltaManifest read;
    EXPECT_EQ(ParseDeltaManifest(c.text, read), c.read) << c.text;
    // A refused manifest leaves both lists empty, so nothing half-read can be used.
    if (!c.read) {
      EXPECT_TRUE(read.patched.empty() && read.removed.empty());
    }
  }
  DeltaManifest read;
  ASSERT_TRUE(ParseDeltaManifest(manifest(patch, removal), read));
  ASSERT_EQ(read.patched.size(), 1u);
  EXPECT_EQ(read.patched[0].path, P("bin/app.exe"));
  EXPECT_EQ(read.patched[0].baseSize, 10u);
  EXPECT_EQ(read.patched[0].size, 12u);
  EXPECT_EQ(HashHex(read.patched[0].base), kHash);
  ASSERT_EQ(read.removed.size(), 1u);
  EXPECT_EQ(read.removed[0].size, 3u);
}

// An installation at 1.0 and the unpacked delta to 1.1: app.bin patched by
// the zstd tool, old.dll removed, new.txt shipped whole.
struct DeltaScene {
  // The digests must be taken before WriteManifest, because the manifest embeds the old app's hash
  // and size, the new app's hash and size, and the old library's hash and size.
  DeltaScene() {
    m_prog.Write("app.bin", Text(1));
    m_prog.Write("old.dll", "1.0's library");
    m_scratch.Write("app.bin", Text(2));
    EXPECT_TRUE(MakeZstdPatch(m_prog / "app.bin", m_scratch / "app.bin", m_scratch / "0.zst"));
    fs::create_directories(Version() / ".delta/patches");
    fs::copy_file(m_scratch / "0.zst", Version() / ".delta/patches/0.zst");
    m_prog.Write("download/1.1/new.txt", "new in 1.1");
    EXPECT_TRUE(DigestOfFile(m_prog.Path().wstring(), L"app.bin", m_oldApp));
    EXPECT_TRUE(DigestOfFile(m_scratch.Path().wstring(), L"app.bin", m_newApp));
    EXPECT_TRUE(DigestOfFile(m_prog.Path().wstring(), L"old.dll", m_oldDll));
    WriteManifest(m_newApp.hash);
  }

  // About 200000 bytes of numbered lines. Every 500th line names the version, so the two versions
  // differ in a few places only and the patch stays small.
  static std::string Text(int version) {
    std::string text;
    for (int i = 0; text.size() < 200000; ++i)
      text += "line " + std::to_string(i) + (i % 500 == 0 ? " of " + std::to_string(version) : "") + "\n";
    return text;
  }

  // The result hash is a parameter so a case can name a wrong result. The sizes, base hash and
  // removal always come from the digests taken in the constructor.
  void WriteManifest(const FileHash& result) {
    m_prog.Write("download/1.1/.delta/manifest.json",
                 R"({"format": 1, "from": "1.0", "to": "1.1", "patched": [{"path": "app.bin", "patch": )"
                 R"(".delta/patches/0.zst", "base": ")" + HashHex(m_oldApp.hash) + R"(", "base_size": )" +
                     std::to_string(m_oldApp.size) + R"(, "result": ")" + HashHex(result) + R"(", "size": )" +
                     std::to_string(m_newApp.size) + R"(}], "removed": [{"path": "old.dll", "hash": ")" +
                     HashHex(m_oldDll.hash) + R"(", "size": )" + std::to_string(m_oldDll.size) + "}]}");
  }

  // The entries are listed again from the version folder on each call, then passed to ApplyDelta
  // together with the removals vector it fills.
  int Apply(PackageEntries& entries, std::vector<DeltaRemoval>& removals) {
    entries = FolderEntries(Version());
    return ApplyDelta(m_prog.Path().wstring(), Version().wstring(), entries, removals);
  }

  fs::path Version() const { return m_prog / "download" / "1.1"; }

  TempDir m_prog{true};  // the current directory, as the program folder is
  TempDir m_scratch;
  FileDigest m_oldApp, m_newApp, m_oldDll;
};

// The patch is applied into the version folder first. Installation then copies the files, leaves
// .delta/ out and removes old.dll, and RollBack restores both changed files and removes the new
// one.
TEST(Delta, AnHonestDeltaGivesTheNewFilesAndItsInstallationRemovesTheOldOnes) {
  DeltaScene t;
  PackageEntries entries;
  std::vector<DeltaRemoval> removals;
  ASSERT_EQ(t.Apply(entries, removals), kDeltaOk);
  EXPECT_EQ(t.m_prog.Read("download/1.1/app.bin"), DeltaScene::Text(2));
  ASSERT_EQ(removals.size(), 1u);

  Installation installation;
  ASSERT_EQ(installation.Install(t.m_prog.Path().wstring(), t.Version().wstring(), entries, removals), 0);
  EXPECT_EQ(t.m_prog.Read("app.bin"), DeltaScene::Text(2));
  EXPECT_EQ(t.m_prog.Read("new.txt"), "new in 1.1");
  EXPECT_FALSE(fs::exists(t.m_prog / "old.dll"));
  EXPECT_FALSE(fs::exists(t.m_prog / ".delta"));
  // Taken back, the removed file is there again.
  ASSERT_EQ(installation.RollBack(), 0);
  EXPECT_EQ(t.m_prog.Read("app.bin"), DeltaScene::Text(1));
  EXPECT_EQ(t.m_prog.Read("old.dll"), "1.0's library");
  EXPECT_FALSE(fs::exists(t.m_prog / "new.txt"));
}

TEST(Delta, AFileOfTheUsersOwnUnderARemovedNameStays) {
  DeltaScene t;
  PackageEntries entries;
  std::vector<DeltaRemoval> removals;
  ASSERT_EQ(t.Apply(entries, removals), kDeltaOk);
  // After the delta is checked, old.dll is overwritten, so its hash no longer matches the
  // removal's. InstallFiles must then leave it in place while still installing the patched
  // app.bin.
  t.m_prog.Write("old.dll", "the user's own build");
  ASSERT_EQ(InstallFiles(t.Version().wstring(), entries, removals), 0);
  EXPECT_EQ(t.m_prog.Read("old.dll"), "the user's own build");
  EXPECT_EQ(t.m_prog.Read("app.bin"), DeltaScene::Text(2));
}

TEST(Delta, ADeltaThatDoesNotFitIsNeverHalfApplied) {
  struct Case {
    const char* what;
    void (*change)(DeltaScene&);
    int result;
  };
  // A base that differs or is missing gives kDeltaOtherBase. A wrong result hash, a patch cut to
  // 40 bytes, or a package that also ships app.bin whole gives kDeltaBroken.
  const Case cases[] = {
      {"the base changed here", [](DeltaScene& t) { t.m_prog.Write("app.bin", DeltaScene::Text(1) + "local change"); },
       kDeltaOtherBase},
      {"the base is missing", [](DeltaScene& t) { fs::remove(t.m_prog / "app.bin"); }, kDeltaOtherBase},
      {"the result is not what the manifest names", [](DeltaScene& t) { t.WriteManifest(t.m_oldApp.hash); },
       kDeltaBroken},
      {"the patch is damaged",
       [](DeltaScene& t) { t.m_prog.Write("download/1.1/.delta/patches/0.zst", t.m_scratch.Read("0.zst").substr(0, 40)); },
       kDeltaBroken},
      {"the package also holds the patched file whole",
       [](DeltaScene& t) { t.m_prog.Write("download/1.1/app.bin", DeltaScene::Text(2)); }, kDeltaBroken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeltaScene t;
    c.change(t);
    // Only the last case puts app.bin into the version folder beforehand. It must still be there
    // afterwards, and no other case may gain one.
    const bool wholeThere = fs::exists(t.Version() / "app.bin");
    PackageEntries entries;
    std::vector<DeltaRemoval> removals;
    EXPECT_EQ(t.Apply(entries, removals), c.result);
    // A refused delta reports no removals, so nothing of the old version is taken.
    EXPECT_TRUE(removals.empty());
    // Nothing patched is left behind in the version folder.
    EXPECT_EQ(fs::exists(t.Version() / "app.bin"), wholeThere);
  }
}

}  // namespace
