// The update workflow driven event by event, with the window system and the
// other subsystems played by fakes.
#include "ui/main_dlg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "fakes/fake_dialog_host.h"
#include "fakes/fake_ports.h"
#include "messages/dialog_messages.h"
#include "platform/files.h"

namespace {

// Captions of the notice and error boxes; ExpectBoxes compares each box's caption with one of
// these.
const std::wstring kNotice = L"提示";
const std::wstring kError = L"错误";

// Two public key lines as a minisign ".pub" file holds them.
const std::wstring kKeyA = L"RWQBAgMEBQYHCBQVFhcYGRobHB0eHyAhIiMkJSYnKCkqKywtLi8wMTIz";
// Two distinct key lines, so a list holding both counts as two keys ("trust 2 keys").
const std::wstring kKeyB = L"RWQJCgsMDQ4PEBQVFhcYGRobHB0eHyAhIiMkJSYnKCkqKywtLi8wMTIz";

// A dialog with its stand-ins, for tests that make a new one for each case.
struct DialogRig {
  // Every message the fake host delivers goes straight into dlg; the lambda holds `this`, so a rig
  // is used where it was built.
  DialogRig() {
    host.Attach([this](unsigned m, std::uintptr_t w, std::intptr_t l, std::intptr_t& r) {
      return dlg.ProcessWindowMessage(m, w, l, r);
    });
  }
  // The journal comes first because every fake below takes it in its initialiser, and members are
  // built in declaration order; dlg, built last, gets fakes that already exist.
  Journal journal;
  FakeDialogHost host{journal};
  FakeConfig config{journal};
  FakeWorker worker{journal};
  FakeFolderLock lock{journal};
  FakeRun run{journal};
  FakeElevation elevation{journal};
  CMainDlg dlg{host, config, worker, lock, run, elevation};
};

// One dialog per test, wired like DialogRig, plus helpers that play the worker's reports and the
// user's commands.
class MainDlgTest : public ::testing::Test {
 protected:
  // The host must be attached before the first Send, or the dialog would never see kWmInitDialog.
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
    // Initialisation must return 1; RunLoop then delivers posted messages and timer events until
    // nothing is left to do, which is where the dialog waits for the worker.
    EXPECT_EQ(host.Send(kWmInitDialog), 1);
    host.RunLoop();
  }

  // The worker's synchronous reports.
  void Progress(std::intptr_t bytes) { host.Send(WM_DOWNLOAD_STATUS, DOWNLOAD_PROGRESS, bytes); }
  // The fake worker is moved out of its download before the report arrives, so the dialog reacts
  // to DOWNLOAD_DONE with a worker that is no longer downloading, as after a real download.
  void DownloadDone() {
    worker.FinishDownload();
    host.Send(WM_DOWNLOAD_STATUS, DOWNLOAD_DONE, 0);
    host.RunLoop();
  }
  // Same order as DownloadDone: the worker finishes first, then the failure is reported and the
  // loop runs on.
  void DownloadFailed() {
    worker.FinishDownload();
    host.Send(WM_DOWNLOAD_STATUS, DOWNLOAD_FAILED, 0);
    host.RunLoop();
  }
  // The worker leaves its closing step before WM_MAIN_CLOSED is sent, and the loop then runs the
  // rest of the installation.
  void MainClosed() {
    worker.FinishClosingMain();
    host.Send(WM_MAIN_CLOSED);
    host.RunLoop();
  }
  // The loop runs after the command so that whatever the command posted, such as a close request,
  // is handled before the test checks.
  void Command(int id) {
    host.Send(kWmCommand, static_cast<std::uintptr_t>(id));
    host.RunLoop();
  }

  // The size is asserted first so the indexing below stays in range; each box is then compared
  // field by field and tagged with its index.
  void ExpectBoxes(const std::vector<FakeDialogHost::Box>& expected) {
    ASSERT_EQ(host.boxes.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(host.boxes[i].text, expected[i].text) << "box " << i;
      EXPECT_EQ(host.boxes[i].caption, expected[i].caption) << "box " << i;
      EXPECT_EQ(host.boxes[i].buttons, expected[i].buttons) << "box " << i;
    }
  }

  // Either progress control, the bar (1000) or the label (65535), having been shown counts as
  // progress shown.
  bool ProgressShown() const { return j.Has("show 1000") || j.Has("show 65535"); }

  Journal j;
  FakeDialogHost host{j};
  FakeConfig config{j};
  FakeWorker worker{j};
  FakeFolderLock folderLock{j};
  FakeRun run{j};
  FakeElevation elevation{j};
  CMainDlg dlg{host, config, worker, folderLock, run, elevation};
};

// The whole journal is compared, so order matters: both progress controls are hidden before the
// folder is locked, recovery runs before the configuration is loaded, UPDATE is read twice, and
// the check timer (id 1, 300) is armed last.
TEST_F(MainDlgTest, InitialisesInOrderAndArmsTheCheckTimer) {
  EXPECT_EQ(host.Send(kWmInitDialog), 1);
  const std::vector<std::string> expected = {
      "center",       "icons",          "loop add",
      "bind 1000",    "bind -1",        "hide 1000",
      "hide 65535",   "lock download",  "recover download",
      "config load ." + std::string(1, static_cast<char>(platform::kPathSeparator)) + "update.cfg",
      "config section SERVER", "config section VERSION", "config section SECURITY", "config section UPDATE",
      "config section UPDATE", "config section NETWORK", "setup 127.0.0.1:8080 /svc 1.0", "trust 0 keys",
      "timer start 1 300"};
  EXPECT_EQ(j.entries, expected);
  // The worker must have been given the dialog's window for its reports.
  EXPECT_EQ(worker.notifyWnd, WindowHandle{42});
}

// The check timer is stopped before the check; the fake box fires any running timer while open, so
// without that order the notice box would start a second check.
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

// Even when the box cannot be shown (answer 0), the run ends with exit code 2.
TEST_F(MainDlgTest, NoUpdateClosesWhateverTheAnswer) {
  worker.hasUpdate = false;
  host.answers = {0};  // the box could not be shown
  Start();
  EXPECT_EQ(host.exitCode, 2);
}

// name labels the case in test output and its parameter name; spoil breaks the fake configuration
// before the dialog starts.
struct ConfigCase {
  const char* name;
  std::function<void(FakeConfig&)> spoil;
  friend void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }
};

class ConfigErrorTest : public MainDlgTest, public ::testing::WithParamInterface<ConfigCase> {};

// Any broken configuration ends with the error box and exit code 0 before the timer is armed, no
// server setup is made, and the window is destroyed directly rather than through a posted close.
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

// Each case breaks one thing. A known key spelt in another case counts as a broken configuration,
// while an unknown key is ignored (see "other keys only" below); missing sections or values fail
// only for SERVER and VERSION.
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
                     // With only the lower-case key present, the host counts as missing.
                     c.sections[L"SERVER"].erase(L"MSG_SERVER_HOST");
                     c.sections[L"SERVER"][L"msg_server_host"] = L"h";
                   }},
        ConfigCase{"EmptyPublicKey", [](FakeConfig& c) { c.sections[L"SECURITY"][L"PUBLIC_KEY"] = L""; }},
        ConfigCase{"PublicKeyNotBase64", [](FakeConfig& c) { c.sections[L"SECURITY"][L"PUBLIC_KEY"] = L"RW?"; }},
        ConfigCase{"OneOfTwoKeysUnreadable",
                   [](FakeConfig& c) { c.sections[L"SECURITY"][L"PUBLIC_KEY"] = kKeyA + L",RWQ"; }},
        ConfigCase{"WholePublicKeyFile",
                   [](FakeConfig& c) {
                     // Only the bare base64 line is accepted; the whole line of a .pub file,
                     // comment included, is refused.
                     c.sections[L"SECURITY"][L"PUBLIC_KEY"] = L"untrusted comment: minisign public key " + kKeyA;
                   }},
        ConfigCase{"ReleaseTimeUnreadable",
                   [](FakeConfig& c) {
                     // RELEASE_TIME must be a number of digits; a date spelt with dashes fails the
                     // load.
                     c.sections[L"SECURITY"] = {{L"PUBLIC_KEY", kKeyA}, {L"RELEASE_TIME", L"2024-05-01"}};
                   }},
        ConfigCase{"PublicKeyInLowerCase", [](FakeConfig& c) { c.sections[L"SECURITY"][L"public_key"] = kKeyA; }},
        ConfigCase{"ReleaseTimeInMixedCase",
                   [](FakeConfig& c) {
                     // Even a valid value fails when the key's case differs.
                     c.sections[L"SECURITY"] = {{L"PUBLIC_KEY", kKeyA}, {L"Release_Time", L"1"}};
                   }},
        ConfigCase{"ReleaseTimeNegative",
                   [](FakeConfig& c) {
                     // A negative release time fails, though "-1" is a number.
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

// Empty suffix and version are passed on as empty, which leaves two spaces after the host in the
// setup entry, and the timer is still armed.
TEST_F(MainDlgTest, EmptyConfigurationValuesAreAccepted) {
  config.sections[L"SERVER"][L"MSG_SERVER_SUFFIX"] = L"";
  config.sections[L"VERSION"][L"LOCAL_VERSION"] = L"";
  EXPECT_EQ(host.Send(kWmInitDialog), 1);
  EXPECT_TRUE(j.Has("setup 127.0.0.1:8080  "));
  EXPECT_TRUE(host.timerRunning);
}

// Each case builds a new rig, because a dialog is initialised only once.
TEST_F(MainDlgTest, SecurityKeysAndReleaseTimeGoToTheWorker) {
  struct Case {
    const char* name;
    std::map<std::wstring, std::wstring> security;  // none: no section
    std::string trust;
  };
  // Key lists are split at commas with spaces around them dropped; a release time adds "since N";
  // an empty one adds nothing; without keys RELEASE_TIME is not read at all, so even garbage there
  // passes.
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
    // An empty map leaves the fake's default sections in place, which give "trust 0 keys" as the
    // initialisation test shows.
    if (!c.security.empty()) cfg.sections[L"SECURITY"] = c.security;
    EXPECT_EQ(h.Send(kWmInitDialog), 1);
    EXPECT_TRUE(journal.Has(c.trust));
    // The keys reach the worker only after its server setup.
    EXPECT_LT(journal.IndexOf("setup 127.0.0.1:8080 /svc 1.0"), journal.IndexOf(c.trust));
    EXPECT_TRUE(h.timerRunning);
  }
}

// KEEP_VERSIONS reaches the worker once when set, with a leading zero read as the number ("03"
// gives 3), and never when missing.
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
    // rfind(prefix, 0) == 0 is a prefix test, so every keep-versions call counts, whatever its
    // number.
    const auto keepCalls = std::count_if(journal.entries.begin(), journal.entries.end(),
                                         [](const std::string& e) { return e.rfind("keep versions", 0) == 0; });
    EXPECT_EQ(keepCalls, c.keep.empty() ? 0 : 1);
    if (!c.keep.empty()) {
      EXPECT_TRUE(journal.Has(c.keep));
      // The count must be set before the check timer is armed.
      EXPECT_LT(journal.IndexOf(c.keep), journal.IndexOf("timer start 1 300"));
    }
    EXPECT_TRUE(h.timerRunning);
  }
}

// Only HTTPS=1 calls the worker, once, before the timer; "0" and a missing key both leave it
// uncalled, so "https not only" never appears.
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

// From the timer's stop on, the sequence is exact: the rollout section is read for the check, the
// bar gets the range 0..100, the package URL is taken, the folder's writability is asked before
// the download folder is prepared, and the label gets "0%" before either control is shown.
TEST_F(MainDlgTest, UpdateStartsTheDownloadAndShowsTheControls) {
  Start();
  const long stop = j.IndexOf("timer stop 1");
  ASSERT_GE(stop, 0);
  const std::vector<std::string> after(j.entries.begin() + stop, j.entries.end());
  const std::vector<std::string> expected = {"timer stop 1",     "config section ROLLOUT", "rollout  42",
                                             "check",          "before download", "range 0..100",
                                             "url http://127.0.0.1:8080/pkg/pkg.zip", "writable download",
                                             "prepare download", "start download", "text 0%",
                                             "show 1000",        "show 65535"};
  EXPECT_EQ(after, expected);
  EXPECT_TRUE(host.boxes.empty());
  EXPECT_FALSE(host.quit);
  // The label appears with a percentage, never with its template text.
  EXPECT_EQ(host.texts[static_cast<ControlHandle>(0xFFFF)], L"0%");
}

// A failed download folder shows the download error box, starts no download, and leaves the dialog
// open with nothing posted.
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

// texts lists the label's new texts in order (none: it never changed); finalPos is the bar's last
// position.
struct ProgressCase {
  const char* name;
  std::int64_t size;
  std::vector<std::intptr_t> chunks;
  std::vector<std::string> texts;  // label texts in order; none means unchanged
  int finalPos;
  friend void PrintTo(const ProgressCase& c, std::ostream* os) { *os << c.name; }
};

class ProgressTest : public MainDlgTest, public ::testing::WithParamInterface<ProgressCase> {};

// Only journal entries added after Start are scanned, and "text " (5 characters) is stripped from
// each.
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

// Percent is received/size truncated: 1/3 gives 33, 2/3 gives 66, not 67. Past the size it stays
// at 100 (1500/1000). A size of 0 or less changes nothing, so there is no division by it. With
// size 2147483647, 2^30 bytes give 50 and 2^31 give 100; 3·2^30 = 3221225472 no longer fits a
// signed 32-bit int, yet the label stays at 100.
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

// OK on the error box ends the run with 2; the worker, with no job left, is told to stop before it
// is joined, so the join never blocks.
TEST_F(MainDlgTest, DownloadFailureShowsTheErrorAndClosesOnOk) {
  Start();
  DownloadFailed();
  ExpectBoxes({{L"下载更新文件失败！", kError, MessageButtons::Ok}});
  EXPECT_EQ(host.exitCode, 2);
  // The worker, left without a job, is let go before the wait.
  EXPECT_LT(j.IndexOf("stop running"), j.IndexOf("join"));
  EXPECT_FALSE(j.Has("join would block"));
}

// When the box is not shown (answer 0), the dialog stays and posts no close.
TEST_F(MainDlgTest, DownloadFailureWithoutOkKeepsTheDialog) {
  Start();
  host.answers = {0};
  DownloadFailed();
  EXPECT_FALSE(host.quit);
  EXPECT_TRUE(host.posted.empty());
}

// The fake confirmation dialog sends WM_START_INSTALL synchronously, so unpacking and the request
// to close the main program follow the "hint" entry directly.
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

// Without the hand-over the worker stays idle, so a close asks no busy question and stops the
// worker before joining it.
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

// A nonzero unpack result shows the unpack error and ends with 2 without ever asking for the main
// program to close; the worker is joined neither while busy nor blocking.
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
  // Breaks one step of the finish, on the fake configuration or the fake worker.
  std::function<void(FakeConfig&, FakeWorker&)> spoil;
  bool written;      // the new version was written before the failure
  bool rolledBack;   // the dialog asked for the installation to be taken back
  friend void PrintTo(const FinishFailure& c, std::ostream* os) { *os << c.name; }
};

class FinishFailureTest : public MainDlgTest, public ::testing::WithParamInterface<FinishFailure> {};

// Runs the whole path through the main program's close; whatever failed, the box is the same and
// the main program is not started again.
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

// Copy and settings fail before the version write, so neither write nor rollback. The fake logs
// the write even when writeResult is 0, so a failed write counts as written and is rolled back. A
// failed commit comes after the write and is not rolled back.
INSTANTIATE_TEST_SUITE_P(
    Steps, FinishFailureTest,
    ::testing::Values(
        FinishFailure{"CopyFails", [](FakeConfig&, FakeWorker& w) { w.installResult = -1000; }, false, false},
        FinishFailure{"SettingsCannotBeKept", [](FakeConfig&, FakeWorker& w) { w.keepSettingsResult = -1000; },
                      false, false},
        FinishFailure{"VersionWriteFails", [](FakeConfig& c, FakeWorker&) { c.writeResult = 0; }, true, true},
        FinishFailure{"CommitFails", [](FakeConfig&, FakeWorker& w) { w.commitResult = -1000; }, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A program folder this process cannot write: without a pinned key, or
// without an elevated step on the platform, the run ends before anything is
// fetched or staged.
struct NoElevation {
  const char* name;
  // Whether a public key is pinned in SECURITY.
  bool key;
  // Whether the fake platform can start an elevated step.
  bool canElevate;
  friend void PrintTo(const NoElevation& c, std::ostream* os) { *os << c.name; }
};

class NoElevationTest : public MainDlgTest, public ::testing::WithParamInterface<NoElevation> {};

// Nothing whose entry starts with preparing, starting the download or elevating may appear, and no
// staging folder is prepared; the run is told as a failed installation.
TEST_P(NoElevationTest, RefusesBeforeTheDownload) {
  if (GetParam().key) config.sections[L"SECURITY"] = {{L"PUBLIC_KEY", kKeyA}};
  elevation.writable = false;
  elevation.canElevate = GetParam().canElevate;
  Start();
  ExpectBoxes({{L"安装更新文件失败！", kError, MessageButtons::Ok}});
  EXPECT_EQ(run.ended, RunOutcome::kInstallFailed);
  for (const char* step : {"prepare download", "start download", "elevate"})
    EXPECT_FALSE(std::any_of(j.entries.begin(), j.entries.end(),
                             [&](const std::string& e) { return e.rfind(step, 0) == 0; })) << step;
  EXPECT_FALSE(j.Has("prepare staging /home/u/.cache/Norvane staging"));
  EXPECT_EQ(host.exitCode, 2);
}

// Each case lacks exactly one of the two conditions: the key or the elevation.
INSTANTIATE_TEST_SUITE_P(Cases, NoElevationTest,
                         ::testing::Values(NoElevation{"NoKey", false, true},
                                           NoElevation{"NoElevationOnThisPlatform", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// With a key, the package is staged in the user's folder, confirmed as
// usual, and installed by the elevated updater; its end is shown here with
// the usual boxes, and the restart is offered from this process.
struct ElevatedEnd {
  const char* name;
  // How the elevated step ended, as WM_ELEVATED_DONE's wParam carries it.
  platform::ElevationResult result;
  // The elevated updater's exit code, carried in lParam.
  std::uint32_t exitCode;
  RunOutcome outcome;
  // The box expected at the end, with the error caption.
  const wchar_t* box;  // null: the restart question
  friend void PrintTo(const ElevatedEnd& c, std::ostream* os) { *os << c.name; }
};

class ElevatedEndTest : public MainDlgTest, public ::testing::WithParamInterface<ElevatedEnd> {};

// With a key and an unwritable folder, the package goes to the staging folder under the user's
// cache instead of the usual download folder.
TEST_P(ElevatedEndTest, StagesConfirmsElevatesAndShowsTheEnd) {
  config.sections[L"SECURITY"] = {{L"PUBLIC_KEY", kKeyA}};
  elevation.writable = false;
  Start();
  EXPECT_TRUE(j.Has("prepare staging /home/u/.cache/Norvane staging"));
  EXPECT_FALSE(j.Has("prepare download"));
  DownloadDone();
  // While the elevated updater runs, the dialog waits, and a close asks first.
  EXPECT_TRUE(host.boxes.empty());
  EXPECT_FALSE(j.Has("discard package"));
  // Answering No to the busy question keeps the dialog waiting for the elevated step.
  host.answers = {kIdNo};
  Command(kIdCancel);
  ExpectBoxes({{L"程序正在更新，强制关闭有可能导致程序无法运行！", kNotice, MessageButtons::YesNo}});
  host.boxes.clear();
  EXPECT_FALSE(host.quit);
  host.Send(WM_ELEVATED_DONE, static_cast<std::uintptr_t>(GetParam().result),
            static_cast<std::intptr_t>(GetParam().exitCode));
  host.RunLoop();
  // The command names the staged package and the announced release.
  const std::vector<std::wstring> expected = {L"--install-staged", L"/home/u/.cache/Norvane/staging/1.2.0/pkg.zip",
                                              L"--version", L"1.2.0", L"--size", L"1000", L"--signature", L"736967"};
  // The elevated updater gets the staged package's path, the version, the size and the signature,
  // all as the fake worker announced them.
  EXPECT_EQ(elevation.arguments, expected);
  EXPECT_LT(j.IndexOf("hint"), j.IndexOf("elevate --install-staged /home/u/.cache/Norvane/staging/1.2.0/pkg.zip "
                                         "--version 1.2.0 --size 1000 --signature 736967"));
  // The staged package goes once the elevated step has ended; the prompt
  // belongs to the dialog.
  EXPECT_LT(j.IndexOf("elevate --install-staged /home/u/.cache/Norvane/staging/1.2.0/pkg.zip --version 1.2.0 "
                      "--size 1000 --signature 736967"), j.IndexOf("discard package"));
  EXPECT_FALSE(j.Has("elevate without an owner"));
  // Nothing of the installation is done by this process.
  for (const char* step : {"unpack", "close main Norvane.exe", "install", "commit install"})
    EXPECT_FALSE(j.Has(step)) << step;
  EXPECT_FALSE(std::any_of(j.entries.begin(), j.entries.end(),
                           [](const std::string& e) { return e.rfind("config write", 0) == 0; }));
  EXPECT_EQ(run.ended, GetParam().outcome);
  if (GetParam().box != nullptr) {
    ExpectBoxes({{GetParam().box, kError, MessageButtons::Ok}});
  } else {
    ExpectBoxes({{L"更新完成，是否启动主程序！", kNotice, MessageButtons::YesNo}});
  }
  EXPECT_EQ(host.exitCode, 2);
}

// Only an exit of 0 after kExited counts as installed and offers the restart; exit code 7 is shown
// as a download failure, 8 as an installation failure, and a declined or failed start as an
// installation failure.
INSTANTIATE_TEST_SUITE_P(
    Ends, ElevatedEndTest,
    ::testing::Values(
        ElevatedEnd{"Installed", platform::ElevationResult::kExited, 0, RunOutcome::kInstalled, nullptr},
        ElevatedEnd{"Declined", platform::ElevationResult::kDeclined, 0, RunOutcome::kInstallFailed,
                    L"安装更新文件失败！"},
        ElevatedEnd{"NotStarted", platform::ElevationResult::kFailed, 0, RunOutcome::kInstallFailed,
                    L"安装更新文件失败！"},
        ElevatedEnd{"PackageRefused", platform::ElevationResult::kExited, 7, RunOutcome::kDownloadFailed,
                    L"下载更新文件失败！"},
        ElevatedEnd{"InstallFailed", platform::ElevationResult::kExited, 8, RunOutcome::kInstallFailed,
                    L"安装更新文件失败！"}),
    [](const auto& info) { return std::string(info.param.name); });

// A failed recovery ends the run before update.cfg is loaded, checked with either path separator,
// so no check is made.
TEST_F(MainDlgTest, AFailedRecoveryEndsWithTwoBeforeTheConfigurationIsRead) {
  worker.recoverResult = -1000;
  Start();
  ExpectBoxes({{L"安装更新文件失败！", kError, MessageButtons::Ok}});
  EXPECT_FALSE(j.Has("config load ./update.cfg") || j.Has("config load .\\update.cfg"));
  EXPECT_FALSE(j.Has("check"));
  EXPECT_EQ(host.exitCode, 2);
}

// In a folder this process cannot write, the unfinished installation is
// handed to the updater started elevated; the run goes on only when that
// took it back.
TEST_F(MainDlgTest, AnUnfinishedInstallationInAnUnwritableFolderIsTakenBackElevated) {
  // Only an elevated step that exits with 0 lets the run go on to the server setup and the timer;
  // exit 8 or a declined prompt stops it.
  for (const auto& [result, code, goesOn] :
       {std::tuple{platform::ElevationResult::kExited, 0u, true},
        std::tuple{platform::ElevationResult::kExited, 8u, false},
        std::tuple{platform::ElevationResult::kDeclined, 0u, false}}) {
    DialogRig rig;
    rig.worker.recoverResult = -1000;
    rig.elevation.writable = false;
    rig.elevation.result = result;
    rig.elevation.elevatedExitCode = code;
    rig.host.Send(kWmInitDialog);
    rig.host.RunLoop();
    // The unfinished installation is first tried here, and handed on elevated only after that
    // fails.
    EXPECT_LT(rig.journal.IndexOf("recover download"), rig.journal.IndexOf("elevate --recover-install"));
    EXPECT_EQ(rig.journal.Has("timer start 1 300"), goesOn);
    EXPECT_EQ(rig.journal.Has("setup 127.0.0.1:8080 /svc 1.0"), goesOn);
  }
}

// A folder held by another updater ends the run with a notice and 2 before recovery, the
// configuration, the timer or a check, and the window is destroyed.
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

// When the lock cannot be taken at all, the run goes on as if unlocked; the lock is still tried
// before recovery.
TEST_F(MainDlgTest, AFolderThatCannotBeLockedIsWorkedInAsBefore) {
  folderLock.result = platform::FolderLockResult::kUnavailable;
  worker.hasUpdate = false;
  Start();
  EXPECT_LT(j.IndexOf("lock download"), j.IndexOf("recover download"));
  EXPECT_TRUE(j.Has("check"));
  ExpectBoxes({{L"当前版本已是最新，无需更新！", kNotice, MessageButtons::Ok}});
  EXPECT_EQ(host.exitCode, 2);
}

// The parameter is the answer given to the restart question.
class RestartTest : public MainDlgTest, public ::testing::WithParamInterface<int> {};

// Exact order: install, keep settings, version write, commit, and only then the question; the main
// program starts only on Yes, and nothing is rolled back.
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

// With a key and a signed release, RELEASE_TIME is written in the entry right after LOCAL_VERSION,
// and both come before the restart question.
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

// Without a key nothing is written to SECURITY; rfind(prefix, 0) tests each entry's start.
TEST_F(MainDlgTest, UncheckedReleaseRecordsNoTime) {
  Start();
  DownloadDone();
  MainClosed();
  EXPECT_TRUE(j.Has("config write VERSION LOCAL_VERSION=1.2.0"));
  for (const std::string& entry : j.entries) EXPECT_EQ(entry.rfind("config write SECURITY", 0), std::string::npos);
}

// No to the busy question adds only the box to the journal and leaves the download running; 500
// bytes then give 50%, so the fake's package is 1000 bytes.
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

// Yes releases the busy worker with detach before join, so the join does not wait for a download
// that is still running.
TEST_F(MainDlgTest, ForcedCloseReleasesTheBusyWorkerWithoutWaiting) {
  Start();
  host.answers = {kIdYes};
  Command(kIdCancel);
  EXPECT_LT(j.IndexOf("detach"), j.IndexOf("join"));
  EXPECT_TRUE(worker.detached);
  EXPECT_EQ(worker.state, FakeWorker::State::Downloading) << "not stopped, only released";
  EXPECT_EQ(host.exitCode, 2);
}

// Each close asks again while the main program is being closed: No keeps the dialog, and the
// second close, answered Yes, detaches the worker.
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

// The fake delivers a progress report while the question is open; 250 of 1000 bytes give 25%.
TEST_F(MainDlgTest, ProgressGoesOnWhileTheBusyQuestionIsOpen) {
  Start();
  host.answers = {kIdNo};
  host.whileBoxOpen = [this] { Progress(250); };
  Command(kIdCancel);
  EXPECT_EQ(host.texts[static_cast<ControlHandle>(0xFFFF)], L"25%");
}

// OK before the timer's first event ends with 1, without a check or a box.
TEST_F(MainDlgTest, EnterBeforeTheCheckEndsWithOne) {
  EXPECT_EQ(host.Send(kWmInitDialog), 1);
  Command(kIdOk);
  EXPECT_EQ(host.exitCode, 1);
  EXPECT_FALSE(j.Has("check"));
  EXPECT_TRUE(host.boxes.empty());
}

// A close posted before the loop is handled before the timer fires; the dialog leaves the message
// loop and ends with 2.
TEST_F(MainDlgTest, ClosingBeforeTheFirstTimerEventEndsWithTwoAndNoCheck) {
  EXPECT_EQ(host.Send(kWmInitDialog), 1);
  host.PostToSelf(kWmClose);
  host.RunLoop();
  EXPECT_EQ(host.exitCode, 2);
  EXPECT_FALSE(j.Has("check"));
  EXPECT_TRUE(host.boxes.empty());
  EXPECT_TRUE(j.Has("loop remove"));
}

// Timer 7 and status 9 add nothing to the journal; the dialog itself reports command 1002 and a
// plain close as not handled, leaving them to the host.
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

// Every way a run ends is told once, before the box that shows it: the
// unattended modes turn it into their exit code, the log into its last line.
TEST(MainDlgOutcome, EveryEndIsToldOnceBeforeItsBox) {
  using Step = std::function<void(DialogRig&)>;
  // Each step extends the one it captures by value: downloaded starts, mainClosed downloads,
  // downloadFailed starts, so every case drives a fresh rig as far as it needs.
  const Step start = [](DialogRig& r) {
    r.host.Send(kWmInitDialog);
    r.host.RunLoop();
  };
  const Step downloaded = [start](DialogRig& r) {
    start(r);
    r.worker.FinishDownload();
    r.host.Send(WM_DOWNLOAD_STATUS, DOWNLOAD_DONE, 0);
    r.host.RunLoop();
  };
  const Step mainClosed = [downloaded](DialogRig& r) {
    downloaded(r);
    r.worker.FinishClosingMain();
    r.host.Send(WM_MAIN_CLOSED);
    r.host.RunLoop();
  };
  const Step downloadFailed = [start](DialogRig& r) {
    start(r);
    r.worker.FinishDownload();
    r.host.Send(WM_DOWNLOAD_STATUS, DOWNLOAD_FAILED, 0);
    r.host.RunLoop();
  };
  struct Case {
    const char* name;
    Step arrange;
    Step drive;
    RunOutcome outcome;
    bool downloads;  // the download was begun
  };
  // One case per way a run can end, each arranged on a fresh rig and driven only as far as that
  // end.
  const std::vector<Case> cases = {
      {"another updater", [](DialogRig& r) { r.lock.result = platform::FolderLockResult::kBusy; }, start,
       RunOutcome::kBusy, false},
      {"recovery failed", [](DialogRig& r) { r.worker.recoverResult = 1; }, start, RunOutcome::kInstallFailed, false},
      {"configuration", [](DialogRig& r) { r.config.loadResult = 0; }, start, RunOutcome::kConfigError, false},
      {"no update", [](DialogRig& r) { r.worker.hasUpdate = false; }, start, RunOutcome::kNoUpdate, false},
      {"no answer",
       [](DialogRig& r) {
         r.worker.hasUpdate = false;
         r.worker.checkAnswered = false;
       },
       start, RunOutcome::kCheckFailed, false},
      {"only the check", [](DialogRig& r) { r.run.stop = RunOutcome::kUpdateAvailable; }, start,
       RunOutcome::kUpdateAvailable, false},
      {"main program runs",
       [](DialogRig& r) {
         r.run.stopWhenMainRuns = RunOutcome::kDeferred;
         r.worker.mainRunning = true;
       },
       start, RunOutcome::kDeferred, false},
      {"version folder refused", [](DialogRig& r) { r.worker.prepareResult = false; }, start,
       RunOutcome::kDownloadFailed, false},
      {"download failed", [](DialogRig&) {}, downloadFailed, RunOutcome::kDownloadFailed, true},
      {"unpacking failed", [](DialogRig& r) { r.worker.unpackResult = 1; }, downloaded, RunOutcome::kInstallFailed,
       true},
      {"installation failed", [](DialogRig& r) { r.worker.installResult = 1; }, mainClosed,
       RunOutcome::kInstallFailed, true},
      {"version not recorded", [](DialogRig& r) { r.config.writeResult = 0; }, mainClosed,
       RunOutcome::kInstallFailed, true},
      {"installed", [](DialogRig&) {}, mainClosed, RunOutcome::kInstalled, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DialogRig rig;
    // The hand-over is set on this rig, captured by reference, and lives as long as the loop body.
    rig.host.hintDialog = [&rig] { rig.host.Send(WM_START_INSTALL); };
    c.arrange(rig);
    c.drive(rig);
    // Every path must record an outcome, and the fake journals "ended twice" if it is told a
    // second time.
    ASSERT_TRUE(rig.run.ended.has_value());
    EXPECT_EQ(*rig.run.ended, c.outcome);
    EXPECT_FALSE(rig.journal.Has("ended twice"));
    // The entry reads "ended <word> at ..."; its index is found by prefix, and no "box " entry may
    // come before it.
    const std::string word = std::string("ended ") + OutcomeWord(c.outcome) + " at ";
    const long told = std::find_if(rig.journal.entries.begin(), rig.journal.entries.end(),
                                   [&](const std::string& e) { return e.rfind(word, 0) == 0; }) -
                      rig.journal.entries.begin();
    // Asserting the entry was found keeps the loop below within the journal.
    ASSERT_LT(told, static_cast<long>(rig.journal.entries.size()));
    for (long i = 0; i < told; ++i) EXPECT_NE(rig.journal.entries[i].rfind("box ", 0), 0u) << "a box came first";
    // The worker's download started exactly in the cases that reached it.
    EXPECT_EQ(rig.worker.started, c.downloads);
  }
}

// The channel comes from update.cfg as written; the bucket is drawn once and
// kept there, and is not sent when it cannot be kept.
TEST(MainDlgRollout, TheCheckCarriesTheChannelAndTheKeptBucket) {
  struct Case {
    const char* name;
    std::map<std::wstring, std::wstring> update;
    std::optional<std::wstring> bucket;  // none: no [ROLLOUT] section
    int writeResult;
    std::string rollout;  // the worker's call; "drawn" for a new bucket in 0..99; empty: a config error
  };
  // Two spaces in "rollout  42" mean an empty channel. A bucket is kept only as 0..99 spelt
  // without a leading zero, so "100", "07" and "x" are drawn again; with no bucket and a failing
  // write it is sent as "none". A bad channel or a REPORT other than 0 or 1 is a configuration
  // error.
  const std::vector<Case> cases = {
      {"kept", {}, L"42", 1, "rollout  42"},
      {"kept, with a channel", {{L"CHANNEL", L"beta-2"}}, L"0", 1, "rollout beta-2 0"},
      {"first run", {}, std::nullopt, 1, "drawn"},
      {"out of range", {}, L"100", 1, "drawn"},
      {"leading zero", {}, L"07", 1, "drawn"},
      {"no number", {}, L"x", 1, "drawn"},
      {"cannot be kept", {}, std::nullopt, 0, "rollout  none"},
      {"channel with capitals", {{L"CHANNEL", L"Beta"}}, L"1", 1, ""},
      {"channel with a path", {{L"CHANNEL", L"../x"}}, L"1", 1, ""},
      {"empty channel", {{L"CHANNEL", L""}}, L"1", 1, ""},
      {"misspelt channel", {{L"Channel", L"beta"}}, L"1", 1, ""},
      {"report other than 0 or 1", {{L"REPORT", L"yes"}}, L"1", 1, ""},
      {"report on", {{L"REPORT", L"1"}}, L"1", 1, "rollout  1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DialogRig rig;
    // The fake's default bucket is removed first, so a case without one really has none.
    rig.config.sections.erase(L"ROLLOUT");
    if (c.bucket) rig.config.sections[L"ROLLOUT"][L"BUCKET"] = *c.bucket;
    if (!c.update.empty()) rig.config.sections[L"UPDATE"] = c.update;
    rig.config.writeResult = c.writeResult;
    rig.worker.hasUpdate = false;
    rig.host.Send(kWmInitDialog);
    rig.host.RunLoop();
    if (c.rollout.empty()) {
      EXPECT_EQ(rig.run.ended, RunOutcome::kConfigError);
      EXPECT_FALSE(rig.journal.Has("check"));
      continue;
    }
    if (c.rollout != "drawn") {
      EXPECT_TRUE(rig.journal.Has(c.rollout));
      if (c.writeResult != 0) {
        // A kept bucket is left as it was in the configuration.
        EXPECT_EQ(rig.config.sections[L"ROLLOUT"][L"BUCKET"], *c.bucket);
      }
      continue;
    }
    // A drawn bucket is read back from the fake configuration: one digit, or two without a leading
    // zero, the same form that a later run keeps, and the check carries it.
    const std::wstring drawn = rig.config.sections[L"ROLLOUT"][L"BUCKET"];
    ASSERT_TRUE(drawn.size() == 1 || (drawn.size() == 2 && drawn[0] != L'0')) << JournalText(drawn);
    EXPECT_TRUE(rig.journal.Has("rollout  " + JournalText(drawn)));
  }
}
