// KEEP_VERSIONS through the worker, on a real package from the test server:
// without it an update leaves the download folder as it was and installs the
// package file too; with it the package file stays in the version folder and
// the records of older installations go once the installation is committed.
// Both builds.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

#include "install/zip_builder.h"
#include "platform/text.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "worker/download_update.h"

namespace {

using namespace ziptest;
namespace fs = std::filesystem;

TEST(KeepVersions, DecidesWhetherThePackageIsInstalledAndOldRecordsGo) {
  for (const unsigned keep : {0u, 1u}) {
    SCOPED_TRACE("keep " + std::to_string(keep));
    const TempDir program(true);
    program.Write("app.bin", "1.0 app");
    // What the installation of 1.0 left, a day ago.
    program.Write("download/1.0/norvane-1.0.zip", "package");
    program.Write("download/1.0.backup-1/app.bin", "0.9 app");
    fs::last_write_time(program.Write("download/1.0.backup-1.journal.finished", "journal"),
                        fs::file_time_type::clock::now() - std::chrono::hours(24));
    TestServer server;
    WriteZip(server.Dir() / "full.zip", {File("app.bin", "1.1 app")});
    const std::string base = "http://127.0.0.1:" + std::to_string(server.Port()) + "/reply/";
    server.Dir().Write("check.json", R"({"result": true, "isupdate": true, "new_ver": "1.1", "size": )" +
                                         std::to_string(ReadBytes(server.Dir() / "full.zip").size()) +
                                         R"(, "url": ")" + base + R"(full.zip/norvane-1.1.zip"})");

    CDownloadUpdate worker;
    worker.Setup(WindowHandle::None, L"127.0.0.1:" + std::to_wstring(server.Port()), L"/reply/check.json", L"1.0");
    if (keep > 0) worker.SetKeepVersions(keep);
    UpdateInfo info;
    std::memset(&info, 0, sizeof info);
    ASSERT_EQ(worker.CheckUpdate(info), 1);
    worker.SetPackageUrl(platform::AnsiToWide(info.szPackageUrl).c_str());
    ASSERT_TRUE(worker.PrepareDownloadDir(L"download"));
    ASSERT_TRUE(worker.DownloadFile(worker.PackageUrl()));
    ASSERT_EQ(worker.UnpackPackage(), 0);
    ASSERT_EQ(worker.InstallFiles(), 0);
    ASSERT_EQ(worker.CommitInstall(), 0);

    EXPECT_EQ(program.Read("app.bin"), "1.1 app");
    EXPECT_EQ(fs::exists(program / "norvane-1.1.zip"), keep == 0);
    EXPECT_TRUE(fs::exists(program / "download/1.1/norvane-1.1.zip"));
    EXPECT_TRUE(fs::exists(program / "download/1.1.backup-1.journal.finished"));
    for (const char* old : {"download/1.0", "download/1.0.backup-1", "download/1.0.backup-1.journal.finished"})
      EXPECT_EQ(fs::exists(program / old), keep == 0) << old;
  }
}

}  // namespace
