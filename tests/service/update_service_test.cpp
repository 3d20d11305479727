// The transport and the check against the reference update service
// (tools/update_service.py) on loopback, as the updater meets it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/text.h"
#include "service/check_update.h"
#include "service/http_transport.h"
#include "support/server_process.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace {

// Each test gets its own releases folder, one 300000-byte package and a server process started
// over that folder with the /norvane prefix, so a test that writes into the folder (a signature
// file) changes only its own server's replies.
class ReferenceService : public ::testing::Test {
 protected:
  // The server's arguments are built in m_process's initialiser by calling Releases on m_releases
  // and m_package, which works only because both fields are declared above m_process and so are
  // built first.
  ReferenceService()
      : m_package(Pattern(7, 300000)),
        m_process({UPDATER_PYTHON, UPDATER_UPDATE_SERVICE, "--releases", Releases(m_releases, m_package),
                   "--prefix", "/norvane", "--quiet"}) {}

  // Writes the package and a release.json naming it into the folder and returns the folder's path
  // for --releases; the size and URL a check reports both come from this package.
  static std::string Releases(const TempDir& dir, const std::string& package) {
    dir.Write("norvane-1.2.0.zip", package);
    dir.Write("release.json",
              R"({"version":"1.2.0","package":"norvane-1.2.0.zip","time":"2024-05-01","content":"修复"})");
    return dir.Path().string();
  }

  int Check(const std::wstring& localVersion) {
    // m_info is zeroed before every call so that a field the check leaves untouched reads as
    // empty, not as the value from an earlier call.
    std::memset(&m_info, 0, sizeof m_info);
    return service::CheckUpdate(L"127.0.0.1:" + std::to_wstring(m_process.Port()), L"/norvane", localVersion,
                                m_info, m_newVersion);
  }

  TempDir m_releases;
  std::string m_package;
  ServerProcess m_process;
  UpdateInfo m_info;
  std::wstring m_newVersion;
};

TEST_F(ReferenceService, OldVersionGetsTheUpdateAndItsPackage) {
  // Port 0 means the server never started, so the test stops here instead of checking against
  // nothing.
  ASSERT_NE(m_process.Port(), 0);
  ASSERT_EQ(Check(L"1.0"), 1);
  EXPECT_EQ(std::string(m_info.szNewVersion), "1.2.0");
  EXPECT_EQ(m_newVersion, L"1.2.0");
  EXPECT_EQ(m_info.nPackageSize, static_cast<std::int64_t>(m_package.size()));
  const std::string url = "http://127.0.0.1:" + std::to_string(m_process.Port()) + "/norvane/packages/norvane-1.2.0.zip";
  EXPECT_EQ(std::string(m_info.szPackageUrl), url);

  TempDir target;
  std::int64_t received = 0;
  // The callback adds up the chunk sizes it is given; their total must equal the announced size,
  // and the saved file must match the package byte for byte.
  ASSERT_TRUE(service::DownloadFile(platform::AnsiToWide(m_info.szPackageUrl), (target / "pkg.zip").wstring(),
                                    [&](std::uint32_t n) { received += n; }));
  EXPECT_EQ(received, m_info.nPackageSize);
  EXPECT_TRUE(target.Read("pkg.zip") == m_package);
}

TEST_F(ReferenceService, PassesThePackagesSignatureOnWhileTheReplyFits) {
  ASSERT_NE(m_process.Port(), 0);
  std::string signature = "left over";
  const auto check = [&] {
    std::memset(&m_info, 0, sizeof m_info);
    return service::CheckUpdate(L"127.0.0.1:" + std::to_wstring(m_process.Port()), L"/norvane", L"1.0", m_info,
                                m_newVersion, signature);
  };
  EXPECT_EQ(check(), 1);
  EXPECT_EQ(signature, "") << "no signature file";

  // The text mixes \r\n, \n and a tab, and is expected back unchanged.
  const std::string text = "untrusted comment: x\r\nRWQ=\ntrusted comment: timestamp:1\tfile:norvane-1.2.0.zip\n";
  m_releases.Write("norvane-1.2.0.zip.minisig", text);
  EXPECT_EQ(check(), 1);
  EXPECT_EQ(signature, text);

  // A reply the updater could not read whole is not sent.
  m_releases.Write("norvane-1.2.0.zip.minisig", std::string(5200, 'x'));
  // Only the result is checked; what `signature` holds after the refused reply is not asserted.
  EXPECT_EQ(check(), 0);
}

TEST_F(ReferenceService, LatestVersionGetsNoUpdate) {
  ASSERT_NE(m_process.Port(), 0);
  // An equal local version gives 0, yet the server's version is still filled in.
  EXPECT_EQ(Check(L"1.2.0"), 0);
  EXPECT_EQ(std::string(m_info.szNewVersion), "1.2.0");
}

}  // namespace
