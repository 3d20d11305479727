// A delta that does not fit the installation, through the worker: the full
// package the reply offers beside it takes its place in the same download
// step; without one the download fails and nothing is installed. The check
// says that this updater applies patches. Real packages served by the test
// server on loopback, both builds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "install/zip_builder.h"
#include "platform/text.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "worker/download_update.h"

namespace {

using namespace ziptest;

// A manifest that patches app.bin from a base this installation does not have.
const std::string kManifest = R"({"format": 1, "from": "1.0", "to": "1.1", "patched": [{"path": "app.bin", )"
                              R"("patch": ".delta/patches/0.zst", "base": ")" + std::string(64, '0') +
                              R"(", "base_size": 5, "result": ")" + std::string(64, '1') + R"(", "size": 7}]})";

TEST(DeltaFallback, ADeltaThatDoesNotFitGivesWayToTheFullPackageOrFails) {
  for (const bool offered : {true, false}) {
    SCOPED_TRACE(offered ? "the full package offered" : "no full package offered");
    const TempDir program(true);
    program.Write("app.bin", "1.0 app, changed here");
    TestServer server;
    WriteZip(server.Dir() / "delta.zip", {File(".delta/manifest.json", kManifest), File(".delta/patches/0.zst", "x")});
    WriteZip(server.Dir() / "full.zip", {File("app.bin", "1.1 app")});
    const auto size = [&](const char* name) { return std::to_string(ReadBytes(server.Dir() / name).size()); };
    const std::string base = "http://127.0.0.1:" + std::to_string(server.Port()) + "/reply/";
    std::string reply = R"({"result": true, "isupdate": true, "new_ver": "1.1", "size": )" + size("delta.zip") +
                        R"(, "url": ")" + base + R"(delta.zip/norvane-1.1-from-1.0.zip")";
    if (offered)
      reply += R"(, "full_url": ")" + base + R"(full.zip/norvane-1.1.zip", "full_size": )" + size("full.zip");
    server.Dir().Write("check.json", reply + "}");

    CDownloadUpdate worker;
    worker.Setup(WindowHandle::None, L"127.0.0.1:" + std::to_wstring(server.Port()), L"/reply/check.json", L"1.0");
    UpdateInfo info;
    std::memset(&info, 0, sizeof info);
    ASSERT_EQ(worker.CheckUpdate(info), 1);
    const RawRequest check = server.Request(1);
    EXPECT_NE(server.Raw(1).find("\r\nX-Updater-Patches: zstd\r\n"), std::string::npos);
    EXPECT_EQ(check.body, "ver=1.0");

    worker.SetPackageUrl(platform::AnsiToWide(info.szPackageUrl).c_str());
    ASSERT_TRUE(worker.PrepareDownloadDir(L"download"));
    EXPECT_EQ(worker.DownloadFile(worker.PackageUrl()), offered);
    if (!offered) {
      EXPECT_EQ(program.Read("app.bin"), "1.0 app, changed here");
      continue;
    }
    ASSERT_EQ(worker.UnpackPackage(), 0);
    ASSERT_EQ(worker.InstallFiles(), 0);
    ASSERT_EQ(worker.CommitInstall(), 0);
    EXPECT_EQ(program.Read("app.bin"), "1.1 app");
    EXPECT_EQ(program.Read("norvane-1.1.zip"), ReadBytes(server.Dir() / "full.zip"));
  }
}

}  // namespace
