// The update workflow driven event by event, with the window system and the
// other subsystems played by fakes.
#include "ui/main_dlg.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fakes/fake_dialog_host.h"
#include "fakes/fake_ports.h"
#include "messages/dialog_messages.h"
#include "platform/files.h"

namespace {

const std::wstring kNotice = L"提示";
const std::wstring kError = L"错误";

// Two public key lines as a minisign ".pub" file holds them.
const std::wstring kKeyA = L"RWQBAgMEBQYHCBQVFhcYGRobHB0eHyAhIiMkJSYnKCkqKywtLi8wMTIz";
const std::wstring kKeyB = L"RWQJCgsMDQ4PEBQVFhcYGRobHB0eHyAhIiMkJSYnKCkqKywtLi8wMTIz";

// A dialog with its stand-ins, for tests that make a new one for each case.
struct DialogRig {
  DialogRig() {
    host.Attach([this](unsigned m, std::uintptr_t w, std::intptr_t l, std::intptr_t& r) {
      return dlg.ProcessWindowMessage(m, w, l, r);
    });
  }
  Journal journal;
  FakeDialogHost host{journal};
  FakeConfig config{journal};
  FakeWorker worker{journal};
  FakeFolderLock lock{journal};
  CMainDlg dlg{host, config, worker, lock};
};

class MainDlgTest : public ::testing::Test {
 protected:
  MainDlgTest() {
    host.Attach([this](unsigned m, std::uintptr_t w, std::intptr_t l, std::intptr_t& r) {
      return dlg.ProcessWindowMessage(m, w, l, r);
    });
    // What the confirmation dialog does with OK and Cancel alike.
    host.hintDialog = [this] { host.Send(WM_START_INSTALL); };
  }

  // Creates the dialog (its initialisation included) and runs the loop up to
  // the point where it waits for the worker.
  void Start() {
    EXPECT_EQ(host.Send(kWmInitDialog), 1);
    host.RunLoop();
  }

  // The worker's synchronous reports.
  void Progress(std::intptr_t bytes) { host.Send(WM_DOWNLOAD_STATUS, DOWNLOAD_PROGRESS, bytes); }
  void DownloadDone() {
    worker.FinishDownload();
    host.Send(WM_DOWNLOAD_STATUS, DOWNLOAD_DONE, 0);
    host.RunLoop();
  }
  void DownloadFailed() {
    worker.FinishDownload();
    host.Send(WM_DOWNLOAD_STATUS, DOWNLOAD_FAILED, 0);
    host.RunLoop();
  }
  void MainClosed() {
    worker.FinishClosingMain();
    host.Send(WM_MAIN_CLOSED);
    host.RunLoop();
  }
  void Command(int id) {
    host.Send(kWmCommand, static_cast<std::uintptr_t>(id));
    host.RunLoop();
  }

  void ExpectBoxes(const std::vector<FakeDialogHost::Box>& expected) {
    ASSERT_EQ(host.boxes.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(host.boxes[i].text, expected[i].text) << "box " << i;
      EXPECT_EQ(host.boxes[i].caption, expected[i].caption) << "box " << i;
      EXPECT_EQ(host.boxes[i].buttons, expected[i].buttons) << "box " << i;
    }
  }

  bool ProgressShown() const { return j.Has("show 1000") || j.Has("show 65535"); }

  Journal j;
  FakeDialogHost host{j};
  FakeConfig config{j};
  FakeWorker worker{j};
  FakeFolderLock folderLock{j};
  CMainDlg dlg{host, config, worker, folderLock};
};

TEST_F(MainDlgTest, InitialisesInOrderAndArmsTheCheckTimer) {
  EXPECT_EQ(host.Send(kWmInitDialog), 1);
  const std::vector<std::string> expected = {
      "center",       "icons",          "loop add",
      "bind 1000",    "bind -1",        "hide 1000",
      "hide 65535",   "lock download",  "recover download",
      "config load ." + std::string(1, static_cast<char>(platform::kPathSeparator)) + "update.cfg",
      "config section SERVER", "config section VERSION", "config section SECURITY", "config section UPDATE",
      "config section NETWORK", "setup 127.0.0.1:8080 /svc 1.0", "trust 0 keys", "timer start 1 300"};
  EXPECT_EQ(j.entries, expected);
  EXPECT_EQ(worker.notifyWnd, WindowHandle{42});
}

TEST_F(MainDlgTest, NoUpdateShowsOneNoticeAndEndsWithTwo) {
  worker.hasUpdate = false;
  Start();
  ExpectBoxes({{L"当前版本已是最新，无需更新！", kNotice, MessageButtons::Ok}});
  EXPECT_EQ(j.Count("check"), 1);
  EXPECT_FALSE(j.Has("check got a dirty record"));
  EXPECT_FALSE(ProgressShown());
  EXPECT_FALSE(worker.started);
  EXPECT_LT(j.IndexOf("timer stop 1"), j.IndexOf("check"));
  EXPECT_LT(j.IndexOf("destroy"), j.IndexOf("quit 2"));
  EXPECT_EQ(host.exitCode, 2);
}

TEST_F(MainDlgTest, NoUpdateClosesWhateverTheAnswer) {
  worker.hasUpdate = false;
  host.answers = {0};  // the box could not be shown
  Start();
  EXPECT_EQ(host.exitCode, 2);
}

struct ConfigCase {
  const char* name;
  std::function<void(FakeConfig&)> spoil;
  friend void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }
};

class ConfigErrorTest : public MainDlgTest, public ::testing::WithParamInterface<ConfigCase> {};

TEST_P(ConfigErrorTest, ShowsTheErrorBoxAndEndsWithZeroBeforeAnyTimer) {
  GetParam().spoil(config);
  host.answers = {0};  // the answer does not matter
  Start();
  ExpectBoxes({{L"更新配置文件加载失败！", kError, MessageButtons::Ok}});
  EXPECT_EQ(host.exitCode, 0);
  EXPECT_FALSE(j.Has("timer start 1 300"));
  EXPECT_FALSE(j.Has("check"));
  EXPECT_EQ(j.Count("setup 127.0.0.1:8080 /svc 1.0"), 0);
  EXPECT_TRUE(host.destroyed);
  EXPECT_TRUE(host.posted.empty()) << "closed directly, without a close request";
}

INSTANTIATE_TEST_SUITE_P(
    EachFailurePoint, ConfigErrorTest,
    ::testing::Values(
        ConfigCase{"NoFile", [](FakeConfig& c) { c.loadResult = 0; }},
        ConfigCase{"LoadOtherThanOne", [](FakeConfig& c) { c.loadResult = 2; }},
        ConfigCase{"NoServerSection", [](FakeConfig& c) { c.sections.erase(L"SERVER"); }},
        ConfigCase{"NoHost", [](FakeConfig& c) { c.sections[L"SERVER"].erase(L"MSG_SERVER_HOST"); }},
        ConfigCase{"NoSuffix", [](FakeConfig& c) { c.sections[L"SERVER"].erase(L"MSG_SERVER_SUFFIX"); }},
        ConfigCase{"NoVersionSection", [](FakeConfig& c) { c.sections.erase(L"VERSION"); }},
        ConfigCase{"NoLocalVersion", [](FakeConfig& c) { c.sections[L"VERSION"].erase(L"LOCAL_VERSION"); }},
        ConfigCase{"HostInLowerCase",
                   [](FakeConfig& c) {
                     c.sections[L"SERVER"].erase(L"MSG_SERVER_HOST");
                     c.sections[L"SERVER"][L"msg_server_host"] = L"h";
                   }},
        ConfigCase{"EmptyPublicKey", [](FakeConfig& c) { c.sections[L"SECURITY"][L"PUBLIC_KEY"] = L""; }},
        ConfigCase{"PublicKeyNotBase64", [](FakeConfig& c) { c.sections[L"SECURITY"][L"PUBLIC_KEY"] = L"RW?"; }},
        ConfigCase{"OneOfTwoKeysUnreadable",
                   [](FakeConfig& c) { c.sections[L"SECURITY"][L"PUBLIC_KEY"] = kKeyA + L",RWQ"; }},
        ConfigCase{"WholePublicKeyFile",
                   [](FakeConfig& c) {
                     c.sections[L"SECURITY"][L"PUBLIC_KEY"] = L"untrusted comment: minisign public key " + kKeyA;
                   }},
        ConfigCase{"ReleaseTimeUnreadable",
                   [](FakeConfig& c) {
                     c.sections[L"SECURITY"] = {{L"PUBLIC_KEY", kKeyA}, {L"RELEASE_TIME", L"2024-05-01"}};
                   }},
        ConfigCase{"PublicKeyInLowerCase", [](FakeConfig& c) { c.sections[L"SECURITY"][L"public_key"] = kKeyA; }},
        ConfigCase{"ReleaseTimeInMixedCase",
                   [](FakeConfig& c) {
                     c.sections[L"SECURITY"] = {{L"PUBLIC_KEY", kKeyA}, {L"Release_Time", L"1"}};
                   }},
        ConfigCase{"ReleaseTimeNegative",
                   [](FakeConfig& c) {
                     c.sections[L"SECURITY"] = {{L"PUBLIC_KEY", kKeyA}, {L"RELEASE_TIME", L"-1"}};
                   }},
        ConfigCase{"KeepVersionsEmpty", [](FakeConfig& c) { c.sections[L"UPDATE"][L"KEEP_VERSIONS"] = L""; }},
        ConfigCase{"KeepVersionsNotANumber", [](FakeConfig& c) { c.sections[L"UPDATE"][L"KEEP_VERSIONS"] = L"two"; }},
        ConfigCase{"KeepVersionsZero", [](FakeConfig& c) { c.sections[L"UPDATE"][L"KEEP_VERSIONS"] = L"0"; }},
        ConfigCase{"KeepVersionsNegative", [](FakeConfig& c) { c.sections[L"UPDATE"][L"KEEP_VERSIONS"] = L"-1"; }},
        ConfigCase{"KeepVersionsInLowerCase",
                   [](FakeConfig& c) { c.sections[L"UPDATE"][L"keep_versions"] = L"2"; }},
        ConfigCase{"HttpsEmpty", [](FakeConfig& c) { c.sections[L"NETWORK"][L"HTTPS"] = L""; }},
        ConfigCase{"HttpsYes", [](FakeConfig& c) { c.sections[L"NETWORK"][L"HTTPS"] = L"yes"; }},
        ConfigCase{"HttpsTwo", [](FakeConfig& c) { c.sections[L"NETWORK"][L"HTTPS"] = L"2"; }},
        ConfigCase{"HttpsInLowerCase", [](FakeConfig& c) { c.sections[L"NETWORK"][L"https"] = L"1"; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainDlgTest, EmptyConfigurationValuesAreAccepted) {
  config.sections[L"SERVER"][L"MSG_SERVER_SUFFIX"] = L"";
  config.sections[L"VERSION"][L"LOCAL_VERSION"] = L"";
  EXPECT_EQ(host.Send(kWmInitDialog), 1);
  EXPECT_TRUE(j.Has("setup 127.0.0.1:8080  "));
  EXPECT_TRUE(host.timerRunning);
}

TEST_F(MainDlgTest, SecurityKeysAndReleaseTimeGoToTheWorker) {
  struct Case {
    const char* name;
    std::map<std::wstring, std::wstring> security;  // none: no section
    std::string trust;
  };
  const std::vector<Case> cases = {
      {"no section", {}, "trust 0 keys"},
      {"other keys only", {{L"OTHER", L"x"}}, "trust 0 keys"},
      {"one key", {{L"PUBLIC_KEY", kKeyA}}, "trust 1 keys"},
      {"two keys with spaces", {{L"PUBLIC_KEY", L" " + kKeyA + L" , " + kKeyB}}, "trust 2 keys"},
      {"a recorded release", {{L"PUBLIC_KEY", kKeyA}, {L"RELEASE_TIME", L"1714560000"}}, "trust 1 keys since 1714560000"},
      {"an empty release time records none", {{L"PUBLIC_KEY", kKeyA}, {L"RELEASE_TIME", L""}}, "trust 1 keys"},
      {"a release time without keys is not read", {{L"RELEASE_TIME", L"garbage"}}, "trust 0 keys"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DialogRig rig;
    Journal& journal = rig.journal;
    FakeDialogHost& h = rig.host;
    FakeConfig& cfg = rig.config;
    if (!c.security.empty()) cfg.sections[L"SECURITY"] = c.security;
    EXPECT_EQ(h.Send(kWmInitDialog), 1);
    EXPECT_TRUE(journal.Has(c.trust));
    EXPECT_LT(journal.IndexOf("setup 127.0.0.1:8080 /svc 1.0"), journal.IndexOf(c.trust));
    EXPECT_TRUE(h.timerRunning);
  }
}

TEST_F(MainDlgTest, KeepVersionsGoesToTheWorkerOnlyWhenSet) {
  struct Case {
    const char* name;
    std::map<std::wstring, std::wstring> update;  // none: no section
    std::string keep;                             // empty: not called
  };
  const std::vector<Case> cases = {
      {"no section", {}, ""},
      {"other keys only", {{L"OTHER", L"x"}}, ""},
      {"one", {{L"KEEP_VERSIONS", L"1"}}, "keep versions 1"},
      {"a leading zero", {{L"KEEP_VERSIONS", L"03"}}, "keep versions 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DialogRig rig;
    Journal& journal = rig.journal;
    FakeDialogHost& h = rig.host;
    FakeConfig& cfg = rig.config;
    if (!c.update.empty()) cfg.sections[L"UPDATE"] = c.update;
    EXPECT_EQ(h.Send(kWmInitDialog), 1);
    const auto keepCalls = std::count_if(journal.entries.begin(), journal.entries.end(),
                                         [](const std::string& e) { return e.rfind("keep versions", 0) == 0; });
    EXPECT_EQ(keepCalls, c.keep.empty() ? 0 : 1);
    if (!c.keep.empty()) {
      EXPECT_TRUE(journal.Has(c.keep));
      EXPECT_LT(journal.IndexOf(c.keep), journal.IndexOf("timer start 1 300"));
    }
    EXPECT_TRUE(h.timerRunning);
  }
}

TEST_F(MainDlgTest, HttpsGoesToTheWorkerOnlyWhenAskedFor) {
  struct Case {
    const char* name;
    std::map<std::wstring, std::wstring> network;  // none: no section
    bool httpsOnly;
  };
  const std::vector<Case> cases = {
      {"no section", {}, false},
      {"other keys only", {{L"OTHER", L"x"}}, false},
      {"off", {{L"HTTPS", L"0"}}, false},
      {"on", {{L"HTTPS", L"1"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DialogRig rig;
    if (!c.network.empty()) rig.config.sections[L"NETWORK"] = c.network;
    EXPECT_EQ(rig.host.Send(kWmInitDialog), 1);
    EXPECT_EQ(rig.journal.Count("https only"), c.httpsOnly ? 1 : 0);
    EXPECT_EQ(rig.journal.Count("https not only"), 0);
    if (c.httpsOnly) {
      EXPECT_LT(rig.journal.IndexOf("https only"), rig.journal.IndexOf("timer start 1 300"));
    }
    EXPECT_TRUE(rig.host.timerRunning);
  }
}

TEST_F(MainDlgTest, UpdateStartsTheDownloadAndShowsTheControls) {
  Start();
  const long stop = j.IndexOf("timer stop 1");
  ASSERT_GE(stop, 0);
  const std::vector<std::string> after(j.entries.begin() + stop, j.entries.end());
  const std::vector<std::string> expected = {"timer stop 1",     "check",          "range 0..100",
                                             "url http://127.0.0.1:8080/pkg/pkg.zip",
                                             "prepare download", "start download", "text 0%",
                                             "show 1000",        "show 65535"};
  EXPECT_EQ(after, expected);
  EXPECT_TRUE(host.boxes.empty());
  EXPECT_FALSE(host.quit);
  // The label appears with a percentage, never with its template text.
  EXPECT_EQ(host.texts[static_cast<ControlHandle>(0xFFFF)], L"0%");
}

TEST_F(MainDlgTest, DownloadFolderFailureLeavesTheDialogOpenAndTheTimerFiresOnce) {
  worker.prepareResult = false;
  Start();  // the fake box fires any running timer while it is open
  ExpectBoxes({{L"下载更新文件失败！", kError, MessageButtons::Ok}});
  EXPECT_EQ(j.Count("check"), 1);
  EXPECT_FALSE(worker.started);
  EXPECT_FALSE(ProgressShown());
  EXPECT_FALSE(host.quit);
  EXPECT_TRUE(host.posted.empty());

  // The download flag stays set, so closing asks the busy question first.
  host.answers = {kIdYes};
  Command(kIdCancel);
  EXPECT_EQ(host.boxes.back().text, L"程序正在更新，强制关闭有可能导致程序无法运行！");
  EXPECT_EQ(host.exitCode, 2);
}

struct ProgressCase {
  const char* name;
  std::int64_t size;
  std::vector<std::intptr_t> chunks;
  std::vector<std::string> texts;  // label texts in order; none means unchanged
  int finalPos;
  friend void PrintTo(const ProgressCase& c, std::ostream* os) { *os << c.name; }
};

class ProgressTest : public MainDlgTest, public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(ProgressTest, LabelAndBarFollowTheReceivedBytes) {
  worker.packageSize = GetParam().size;
  Start();
  const size_t before = j.entries.size();
  for (auto c : GetParam().chunks) Progress(c);
  std::vector<std::string> texts;
  for (size_t i = before; i < j.entries.size(); ++i)
    if (j.entries[i].rfind("text ", 0) == 0) texts.push_back(j.entries[i].substr(5));
  EXPECT_EQ(texts, GetParam().texts);
  EXPECT_EQ(host.position, GetParam().finalPos);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ProgressTest,
    ::testing::Values(ProgressCase{"ZeroSize", 0, {10, 20}, {}, 0},
                      ProgressCase{"NegativeSize", -5, {10}, {}, 0},
                      ProgressCase{"HundredMillion", 100000000, {50000000, 50000000}, {"50%", "100%"}, 100},
                      ProgressCase{"TruncatesTowardZero", 3, {1, 1, 1}, {"33%", "66%", "100%"}, 100},
                      ProgressCase{"MoreThanAnnounced", 1000, {600, 900}, {"60%", "100%"}, 100},
                      ProgressCase{"TotalPastThirtyTwoBits", 2147483647, {1 << 30, 1 << 30, 1 << 30},
                                   {"50%", "100%", "100%"}, 100}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainDlgTest, DownloadFailureShowsTheErrorAndClosesOnOk) {
  Start();
  DownloadFailed();
  ExpectBoxes({{L"下载更新文件失败！", kError, MessageButtons::Ok}});
  EXPECT_EQ(host.exitCode, 2);
  // The worker, left without a job, is let go before the wait.
  EXPECT_LT(j.IndexOf("stop running"), j.IndexOf("join"));
  EXPECT_FALSE(j.Has("join would block"));
}

TEST_F(MainDlgTest, DownloadFailureWithoutOkKeepsTheDialog) {
  Start();
  host.answers = {0};
  DownloadFailed();
  EXPECT_FALSE(host.quit);
  EXPECT_TRUE(host.posted.empty());
}

TEST_F(MainDlgTest, ConfirmationUnpacksThenAsksTheWorkerToCloseTheMainProgram) {
  Start();
  DownloadDone();
  const long hint = j.IndexOf("hint");
  ASSERT_GE(hint, 0);
  EXPECT_EQ(j.IndexOf("unpack"), hint + 1);
  EXPECT_EQ(j.IndexOf("close main Norvane.exe"), hint + 2);
  EXPECT_TRUE(host.boxes.empty());
  EXPECT_FALSE(host.quit);
}

TEST_F(MainDlgTest, ConfirmationDialogThatNeverOpensLeavesAnIdleWorkerThatCloseStops) {
  host.hintDialog = nullptr;
  Start();
  DownloadDone();
  EXPECT_FALSE(host.quit);
  Command(kIdCancel);  // not busy: no question
  EXPECT_TRUE(host.boxes.empty());
  EXPECT_LT(j.IndexOf("stop running"), j.IndexOf("join"));
  EXPECT_FALSE(j.Has("join would block"));
  EXPECT_EQ(host.exitCode, 2);
}

TEST_F(MainDlgTest, UnpackFailureClosesWithoutTouchingTheMainProgram) {
  worker.unpackResult = 0x700;
  Start();
  DownloadDone();
  ExpectBoxes({{L"解压更新包失败！", kError, MessageButtons::Ok}});
  EXPECT_FALSE(j.Has("close main Norvane.exe"));
  EXPECT_EQ(host.exitCode, 2);
  EXPECT_FALSE(j.Has("join would block"));
  EXPECT_FALSE(j.Has("join while busy"));
}

// Every failure of the installation's finish ends with the same box, and the
// configuration keeps the old version: either it was never written, or the
// worker took the installation back with the written values.
struct FinishFailure {
  const char* name;
  std::function<void(FakeConfig&, FakeWorker&)> spoil;
  bool written;      // the new version was written before the failure
  bool rolledBack;   // the dialog asked for the installation to be taken back
  friend void PrintTo(const FinishFailure& c, std::ostream* os) { *os << c.name; }
};

class FinishFailureTest : public MainDlgTest, public ::testing::WithParamInterface<FinishFailure> {};

TEST_P(FinishFailureTest, ShowsTheFailureAndLeavesTheOldVersion) {
  GetParam().spoil(config, worker);
  Start();
  DownloadDone();
  MainClosed();
  ExpectBoxes({{L"安装更新文件失败！", kError, MessageButtons::Ok}});
  EXPECT_EQ(j.Has("config write VERSION LOCAL_VERSION=1.2.0"), GetParam().written);
  EXPECT_EQ(j.Has("roll back install"), GetParam().rolledBack);
  EXPECT_FALSE(j.Has("open Norvane.exe"));
  EXPECT_EQ(host.exitCode, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FinishFailureTest,
    ::testing::Values(
        FinishFailure{"CopyFails", [](FakeConfig&, FakeWorker& w) { w.installResult = -1000; }, false, false},
        FinishFailure{"SettingsCannotBeKept", [](FakeConfig&, FakeWorker& w) { w.keepSettingsResult = -1000; },
                      false, false},
        FinishFailure{"VersionWriteFails", [](FakeConfig& c, FakeWorker&) { c.writeResult = 0; }, true, true},
        FinishFailure{"CommitFails", [](FakeConfig&, FakeWorker& w) { w.commitResult = -1000; }, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainDlgTest, AFailedRecoveryEndsWithTwoBeforeTheConfigurationIsRead) {
  worker.recoverResult = -1000;
  Start();
  ExpectBoxes({{L"安装更新文件失败！", kError, MessageButtons::Ok}});
  EXPECT_FALSE(j.Has("config load ./update.cfg") || j.Has("config load .\\update.cfg"));
  EXPECT_FALSE(j.Has("check"));
  EXPECT_EQ(host.exitCode, 2);
}

TEST_F(MainDlgTest, AnotherUpdaterInTheFolderEndsWithTwoHavingDoneNothing) {
  folderLock.result = platform::FolderLockResult::kBusy;
  host.answers = {0};  // the answer does not matter
  Start();
  ExpectBoxes({{L"更新程序已在运行！", kNotice, MessageButtons::Ok}});
  EXPECT_EQ(host.exitCode, 2);
  EXPECT_FALSE(j.Has("recover download"));
  EXPECT_FALSE(j.Has("config load ./update.cfg") || j.Has("config load .\\update.cfg"));
  EXPECT_FALSE(j.Has("timer start 1 300"));
  EXPECT_FALSE(j.Has("check"));
  EXPECT_TRUE(host.destroyed);
}

TEST_F(MainDlgTest, AFolderThatCannotBeLockedIsWorkedInAsBefore) {
  folderLock.result = platform::FolderLockResult::kUnavailable;
  worker.hasUpdate = false;
  Start();
  EXPECT_LT(j.IndexOf("lock download"), j.IndexOf("recover download"));
  EXPECT_TRUE(j.Has("check"));
  ExpectBoxes({{L"当前版本已是最新，无需更新！", kNotice, MessageButtons::Ok}});
  EXPECT_EQ(host.exitCode, 2);
}

class RestartTest : public MainDlgTest, public ::testing::WithParamInterface<int> {};

TEST_P(RestartTest, SuccessRecordsTheVersionBeforeAskingToRestart) {
  Start();
  DownloadDone();
  host.answers = {GetParam()};
  MainClosed();
  ExpectBoxes({{L"更新完成，是否启动主程序！", kNotice, MessageButtons::YesNo}});
  // The settings are kept with the installation before their first write,
  // and the installation is committed after the last.
  const std::string file = "." + std::string(1, static_cast<char>(platform::kPathSeparator)) + "update.cfg";
  const long write = j.IndexOf("config write VERSION LOCAL_VERSION=1.2.0");
  ASSERT_GE(write, 0);
  EXPECT_LT(j.IndexOf("install"), j.IndexOf("keep settings " + file));
  EXPECT_LT(j.IndexOf("keep settings " + file), write);
  EXPECT_LT(write, j.IndexOf("commit install"));
  EXPECT_LT(j.IndexOf("commit install"), j.IndexOf("box 更新完成，是否启动主程序！"));
  EXPECT_FALSE(j.Has("roll back install"));
  EXPECT_EQ(j.Has("open Norvane.exe"), GetParam() == kIdYes);
  EXPECT_EQ(host.exitCode, 2);
  EXPECT_FALSE(j.Has("join while busy"));
}

INSTANTIATE_TEST_SUITE_P(Answers, RestartTest, ::testing::Values(kIdYes, kIdNo));

TEST_F(MainDlgTest, SignedReleaseRecordsItsTimeRightAfterTheVersion) {
  config.sections[L"SECURITY"][L"PUBLIC_KEY"] = kKeyA;
  worker.signedReleaseTime = 1714560000;
  Start();
  DownloadDone();
  MainClosed();
  const long version = j.IndexOf("config write VERSION LOCAL_VERSION=1.2.0");
  const long time = j.IndexOf("config write SECURITY RELEASE_TIME=1714560000");
  ASSERT_GE(version, 0);
  EXPECT_EQ(time, version + 1);
  EXPECT_LT(time, j.IndexOf("box 更新完成，是否启动主程序！"));
}

TEST_F(MainDlgTest, UncheckedReleaseRecordsNoTime) {
  Start();
  DownloadDone();
  MainClosed();
  EXPECT_TRUE(j.Has("config write VERSION LOCAL_VERSION=1.2.0"));
  for (const std::string& entry : j.entries) EXPECT_EQ(entry.rfind("config write SECURITY", 0), std::string::npos);
}

TEST_F(MainDlgTest, BusyQuestionAnsweredNoChangesNothing) {
  Start();
  host.answers = {kIdNo};
  const size_t before = j.entries.size();
  Command(kIdCancel);
  ExpectBoxes({{L"程序正在更新，强制关闭有可能导致程序无法运行！", kNotice, MessageButtons::YesNo}});
  EXPECT_EQ(j.entries.size(), before + 1);  // only the box
  EXPECT_FALSE(host.quit);
  // The download goes on and completes normally.
  Progress(500);
  EXPECT_EQ(host.texts[static_cast<ControlHandle>(0xFFFF)], L"50%");
}

TEST_F(MainDlgTest, ForcedCloseReleasesTheBusyWorkerWithoutWaiting) {
  Start();
  host.answers = {kIdYes};
  Command(kIdCancel);
  EXPECT_LT(j.IndexOf("detach"), j.IndexOf("join"));
  EXPECT_TRUE(worker.detached);
  EXPECT_EQ(worker.state, FakeWorker::State::Downloading) << "not stopped, only released";
  EXPECT_EQ(host.exitCode, 2);
}

TEST_F(MainDlgTest, ClosingWhileTheMainProgramIsBeingClosedAsksFirst) {
  Start();
  DownloadDone();
  host.answers = {kIdNo, kIdYes};
  Command(kIdCancel);
  EXPECT_FALSE(host.quit);
  Command(kIdCancel);
  EXPECT_EQ(host.boxes.size(), 2u);
  EXPECT_TRUE(worker.detached);
  EXPECT_EQ(host.exitCode, 2);
}

TEST_F(MainDlgTest, ProgressGoesOnWhileTheBusyQuestionIsOpen) {
  Start();
  host.answers = {kIdNo};
  host.whileBoxOpen = [this] { Progress(250); };
  Command(kIdCancel);
  EXPECT_EQ(host.texts[static_cast<ControlHandle>(0xFFFF)], L"25%");
}

TEST_F(MainDlgTest, EnterBeforeTheCheckEndsWithOne) {
  EXPECT_EQ(host.Send(kWmInitDialog), 1);
  Command(kIdOk);
  EXPECT_EQ(host.exitCode, 1);
  EXPECT_FALSE(j.Has("check"));
  EXPECT_TRUE(host.boxes.empty());
}

TEST_F(MainDlgTest, ClosingBeforeTheFirstTimerEventEndsWithTwoAndNoCheck) {
  EXPECT_EQ(host.Send(kWmInitDialog), 1);
  host.PostToSelf(kWmClose);
  host.RunLoop();
  EXPECT_EQ(host.exitCode, 2);
  EXPECT_FALSE(j.Has("check"));
  EXPECT_TRUE(host.boxes.empty());
  EXPECT_TRUE(j.Has("loop remove"));
}

TEST_F(MainDlgTest, OtherTimersAndStatusValuesAreIgnored) {
  Start();
  const size_t before = j.entries.size();
  host.Send(kWmTimer, 7);
  host.Send(WM_DOWNLOAD_STATUS, 9, 0);
  EXPECT_EQ(j.entries.size(), before);
  std::intptr_t r = 0;
  EXPECT_FALSE(dlg.ProcessWindowMessage(kWmCommand, 1002, 0, r));
  EXPECT_FALSE(dlg.ProcessWindowMessage(kWmClose, 0, 0, r));
}

}  // namespace
