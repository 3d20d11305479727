// The whole check and download against servers that misbehave and disks that
// fill: the dialog's logic with the real worker and its thread, the real
// transport, a real loopback server and real files; only the window system is
// a stand-in (boxes are recorded, not shown). Each case ends in a box (or the
// confirmation) and leaves the program folder as it says.
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fakes/fake_dialog_host.h"
#include "fakes/fake_ports.h"
#include "messages/dialog_messages.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "test_dialog.h"
#include "ui/main_dlg.h"
#include "ui/update_bindings.h"

namespace {

namespace fs = std::filesystem;

const std::wstring kDownloadFailed = L"下载更新文件失败！";
const std::wstring kNoUpdate = L"当前版本已是最新，无需更新！";
const std::wstring kConfirmation = L"<confirmation>";

// The window system's part, with the dialog's window a real one that the
// worker's sends reach.
class HostWithWindow : public FakeDialogHost {
 public:
  HostWithWindow(Journal& journal, TestDialog& window) : FakeDialogHost(journal), m_window(window) {}
  WindowHandle Window() override { return m_window.Handle(); }

 private:
  TestDialog& m_window;
};

// One run of the updater's dialog up to its first box, in the current
// directory as the program folder.
class UpdaterRun {
 public:
  // The service is asked at "http://" + the server + `suffix` + "/api/check/".
  UpdaterRun(const TestServer& server, const std::wstring& suffix) {
    config.sections[L"SERVER"] = {{L"MSG_SERVER_HOST", L"127.0.0.1:" + std::to_wstring(server.Port())},
                                  {L"MSG_SERVER_SUFFIX", suffix}};
    service::TransportOptions options;
    options.receiveTimeoutMs = 300;
    options.checkTimeoutMs = 1000;
    options.resumePauseMs = 10;
    worker.Worker().SetTransportOptions(options);
    host.Attach([this](unsigned m, std::uintptr_t w, std::intptr_t l, std::intptr_t& r) {
      return dlg.ProcessWindowMessage(m, w, l, r);
    });
    host.hintDialog = [this] { confirmed = true; };
    window.onMessage = [this](const Received& r) {
      if (r.message == WM_DOWNLOAD_STATUS && r.wParam == DOWNLOAD_PROGRESS && onProgress) onProgress(r.lParam);
      host.Send(r.message, r.wParam, r.lParam);
    };
  }

  // The box the run ends in, or kConfirmation; the dialog is closed after it.
  std::wstring Outcome() {
    host.Send(kWmInitDialog);
    host.RunLoop();  // the check, and the download's start
    if (host.boxes.empty()) {
      EXPECT_TRUE(window.PumpUntil([this] { return confirmed || !host.boxes.empty(); }));
    }
    if (confirmed && host.boxes.empty()) host.Send(kWmCommand, kIdCancel);
    host.RunLoop();  // the close request after a box
    EXPECT_TRUE(host.quit);
    if (!host.boxes.empty()) return host.boxes.front().text;
    return confirmed ? kConfirmation : L"<nothing>";
  }

  std::function<void(std::intptr_t)> onProgress;

 private:
  Journal journal;
  TestDialog window;
  HostWithWindow host{journal, window};
  FakeConfig config{journal};
  CWorkerBinding worker;
  FakeFolderLock folderLock{journal};
  FakeRun run{journal};
  FakeElevation elevation{journal};
  CMainDlg dlg{host, config, worker, folderLock, run, elevation};
  bool confirmed = false;
};

// Everything below `dir`, as relative paths.
std::set<std::string> Tree(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) names.insert(entry.path().lexically_relative(dir).string());
  return names;
}

std::string Reply(const TestServer& server, std::int64_t size, const std::string& path,
                  const std::string& version = "1.2.0") {
  const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + path;
  return R"({"result":true,"isupdate":true,"new_ver":")" + version + R"(","size":)" + std::to_string(size) +
         R"(,"url":")" + url + R"("})";
}

TEST(HostileServer, EachEndsInItsBoxAndLeavesOnlyWhatItSays) {
  struct Case {
    const char* name;
    std::string packagePath;  // on the test server; "" when the check itself misbehaves
    std::int64_t size;        // announced by the check
    std::wstring box;
    std::set<std::string> left;  // below the program folder afterwards
    std::string version = "1.2.0";
    bool trickle = false;        // the check's reply comes one byte every 0.1 s
  };
  const std::set<std::string> package = {"download", "download/1.2.0", "download/1.2.0/pkg.zip"};
  const std::vector<Case> cases = {
      {"endless body", "/endless/pkg.zip", 100000, kDownloadFailed, {}},
      {"body cut short, with Content-Length", "/cut/100000/40000/pkg.zip", 100000, kDownloadFailed, {}},
      {"body cut short, without Content-Length", "/short/40000/pkg.zip", 100000, kDownloadFailed, {}},
      {"reset mid-body, range honoured", "/flaky/100000/30000/pkg.zip", 100000, kConfirmation, package},
      {"range ignored", "/flaky/100000/30000/pkg.zip?range=ignore", 100000, kDownloadFailed, {}},
      {"range with another Content-Range", "/flaky/100000/30000/pkg.zip?range=wrong", 100000, kDownloadFailed, {}},
      {"update without a version", "/body/100000/pkg.zip", 100000, kNoUpdate, {}, ""},
      // Each pause is far below the receive time-out; only the check's own
      // deadline ends it.
      {"trickling check", "/body/100000/pkg.zip", 100000, kNoUpdate, {}, "1.2.0", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir program(true);
    TestServer server;
    server.Dir().Write("r.json", Reply(server, c.size, c.packagePath, c.version));
    UpdaterRun run(server, c.trickle ? L"/trickle/r.json" : L"/reply/r.json");
    std::int64_t reported = 0;
    run.onProgress = [&](std::intptr_t bytes) {
      reported += bytes;
      // Never more on disk than promised.
      EXPECT_LE(fs::file_size(program / "download/1.2.0/pkg.zip"), static_cast<std::uintmax_t>(c.size));
    };
    EXPECT_EQ(run.Outcome(), c.box);
    EXPECT_EQ(Tree(program.Path()), c.left);
    EXPECT_LE(reported, c.size);
    if (c.left == package) {
      EXPECT_TRUE(program.Read("download/1.2.0/pkg.zip") == Pattern(0, c.size));
    }
  }
}

// A program folder on a small file system of its own (1 MiB), mounted for the
// test in a mount namespace of the test's own, holding a configuration and a
// main program that must stay untouched.
class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root; the full-disk cases did not run";
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      GTEST_SKIP() << "no mount namespace of our own (" << std::strerror(errno) << "); the full-disk cases did not run";
    if (::mount("tmpfs", m_mount.Path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,mode=0755") != 0)
      GTEST_SKIP() << "cannot mount a tmpfs (" << std::strerror(errno) << "); the full-disk cases did not run";
    m_mounted = true;
    m_previous = fs::current_path();
    fs::current_path(m_mount.Path());
    m_mount.Write("update.cfg", "[VERSION]\nLOCAL_VERSION=1.0\n");
    m_mount.Write("Norvane.exe", std::string(200000, 'N'));
    m_before = Tree(m_mount.Path());
  }
  void TearDown() override {
    if (!m_mounted) return;
    fs::current_path(m_previous);
    ::umount2(m_mount.Path().c_str(), MNT_DETACH);
  }

  void ExpectUntouched() {
    EXPECT_EQ(Tree(m_mount.Path()), m_before);
    EXPECT_EQ(m_mount.Read("update.cfg"), "[VERSION]\nLOCAL_VERSION=1.0\n");
    EXPECT_EQ(m_mount.Read("Norvane.exe"), std::string(200000, 'N'));
  }

  TempDir m_mount;
  fs::path m_previous;
  bool m_mounted = false;
  std::set<std::string> m_before;
  TestServer m_server;
};

TEST_F(FullDisk, PackageLargerThanTheFreeSpaceIsNotBegun) {
  m_server.Dir().Write("r.json", Reply(m_server, 4 << 20, "/body/4194304/pkg.zip"));
  UpdaterRun run(m_server, L"/reply/r.json");
  EXPECT_EQ(run.Outcome(), kDownloadFailed);
  ExpectUntouched();
  EXPECT_EQ(m_server.RecordCount(), 1) << "only the check; the package was never asked for";
}

TEST_F(FullDisk, DiskThatFillsDuringTheDownloadIsEmptiedAgain) {
  // No size announced: nothing to check beforehand; the disk fills.
  m_server.Dir().Write("r.json", Reply(m_server, 0, "/endless/pkg.zip"));
  UpdaterRun run(m_server, L"/reply/r.json");
  EXPECT_EQ(run.Outcome(), kDownloadFailed);
  ExpectUntouched();
}

}  // namespace
