// Unpacking onto a disk that is nearly full: a small tmpfs holding the program
// folder, mounted in a mount namespace of the test's own, so that the mount
// cannot outlive the test. Needs root; skipped with a message otherwise.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include "install/archive_reader.h"
#include "install/extract.h"
#include "support/temp_dir.h"
#include "zip_builder.h"

namespace fs = std::filesystem;
using namespace install;
using namespace ziptest;

namespace {

// Every file and folder below `root` with the content of the files, leaving
// out `except`.
std::map<std::string, std::string> Contents(const fs::path& root, const fs::path& except = {}) {
  std::map<std::string, std::string> state;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path() == except) {
      it.disable_recursion_pending();
      continue;
    }
    state[fs::relative(it->path(), root).string()] = it->is_directory() ? "<folder>" : ReadBytes(it->path());
  }
  return state;
}

class SmallDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting the small disk needs root; the full-disk cases did not run";
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      GTEST_SKIP() << "no mount namespace of our own (" << std::strerror(errno) << "); the full-disk cases did not run";
    fs::create_directories(m_prog);
    if (::mount("tmpfs", m_prog.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=2m,mode=0755") != 0)
      GTEST_SKIP() << "cannot mount a tmpfs (" << std::strerror(errno) << "); the full-disk cases did not run";
    m_bMounted = true;
    m_dir.Write("prog/Norvane.exe", "the program");
    m_dir.Write("prog/update.cfg", "[VERSION]\nLOCAL_VERSION=1.0\n");
    m_dir.Write("prog/data/lib.dat", RandomBytes(50000, 1));
    fs::create_directories(m_version);
  }
  void TearDown() override {
    if (m_bMounted) ::umount2(m_prog.c_str(), MNT_DETACH);
  }

  uint64_t FreeBytes() const {
    struct statvfs fs {};
    EXPECT_EQ(::statvfs(m_prog.c_str(), &fs), 0);
    return static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
  }

  // Unpacks the package and checks that the disk, the program folder and the
  // version folder are as they were before.
  int UnpackExpectingNothingLeft() {
    const auto program = Contents(m_prog, m_prog / "download");
    const uint64_t free = FreeBytes();
    const int rc = UnzipToFolder(m_zip.wstring(), m_version.wstring());
    EXPECT_EQ(Contents(m_prog, m_prog / "download"), program);
    EXPECT_EQ(Contents(m_version), (std::map<std::string, std::string>{{"pkg.zip", ReadBytes(m_zip)}}));
    EXPECT_EQ(FreeBytes(), free);
    return rc;
  }

  TempDir m_dir;
  const fs::path m_prog = m_dir / "prog";
  const fs::path m_version = m_prog / "download" / "1.2.0";
  const fs::path m_zip = m_version / "pkg.zip";
  bool m_bMounted = false;
};

// The data fits by its sizes, but every small file takes a whole page: the
// disk fills half way, and the run takes back all it wrote.
TEST_F(SmallDisk, ADiskThatFillsDuringTheUnpackingIsFreedAgain) {
  std::vector<Item> items;
  for (int i = 0; i < 600; ++i) items.push_back(File("files/" + std::to_string(i) + ".txt", TextBytes(2000)));
  WriteZip(m_zip, items);
  ASSERT_LT(600u * 2000u, FreeBytes());
  const int rc = UnpackExpectingNothingLeft();
  EXPECT_TRUE(rc == kArchiveDataError || rc == kArchiveCannotCreate) << rc;
}

// More data than the disk has room for is refused before anything is written.
TEST_F(SmallDisk, APackageLargerThanTheFreeSpaceIsRefusedFirst) {
  WriteZip(m_zip, {File("small.txt", "x"), File("big.bin", std::string(3 << 20, '\0'))});
  ASSERT_GT(uint64_t{3} << 20, FreeBytes());
  EXPECT_EQ(UnpackExpectingNothingLeft(), -1);  // not the data error of a full disk
}

}  // namespace
