#include "ui/main_dlg.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <initializer_list>
#include <random>
#include <string_view>

#include "messages/dialog_messages.h"
#include "platform/files.h"
#include "platform/run_log.h"
#include "platform/text.h"
#include "res/resource.h"
#include "service/rollout.h"
#include "service/signature/minisign_format.h"
#include "ui/run_mode.h"

namespace {

const wchar_t kCaptionNotice[] = L"提示";
const wchar_t kCaptionError[] = L"错误";

const wchar_t kTextConfigFailed[] = L"更新配置文件加载失败！";
const wchar_t kTextNoUpdate[] = L"当前版本已是最新，无需更新！";
const wchar_t kTextDownloadFailed[] = L"下载更新文件失败！";
const wchar_t kTextUnpackFailed[] = L"解压更新包失败！";
const wchar_t kTextInstallFailed[] = L"安装更新文件失败！";
const wchar_t kTextRestart[] = L"更新完成，是否启动主程序！";
const wchar_t kTextBusy[] = L"程序正在更新，强制关闭有可能导致程序无法运行！";
const wchar_t kTextAlreadyRunning[] = L"更新程序已在运行！";

const wchar_t kDownloadFolder[] = L"download";
// Below the user's own folder (platform/staging.h).
const wchar_t kStagingFolder[] = L"staging";
const wchar_t kMainProgram[] = L"Norvane.exe";

// ".\update.cfg", with the platform's own separator.
std::wstring ConfigFile() { return std::wstring(L".") + platform::kPathSeparator + L"update.cfg"; }

// The narrow fields of UpdateInfo are NUL-terminated within their arrays.
template <size_t N>
std::wstring FieldToWide(const char (&field)[N]) {
  return platform::AnsiToWide(std::string_view(field, static_cast<size_t>(std::find(field, field + N, '\0') - field)));
}

// Equal but for the letter case of ASCII letters.
bool SameLetters(std::wstring_view a, std::wstring_view b) {
  const auto upper = [](wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](wchar_t x, wchar_t y) {
           return upper(x) == upper(y);
         });
}

// Whether `section` holds a key meant as one of `names` but written in
// another letter case: such a key must refuse the run, never be passed over
// as if the setting were not there.
bool HasMisspeltKey(const CZtSection& section, std::initializer_list<std::wstring_view> names) {
  for (const auto& [key, value] : section.Values())
    for (const std::wstring_view name : names)
      if (key != name && SameLetters(key, name)) return true;
  return false;
}

}  // namespace

CMainDlg::CMainDlg(DialogHost& host, ConfigPort& config, WorkerPort& update, FolderLockPort& folderLock,
                   RunPort& run, ElevationPort& elevation)
    : m_host(host), m_update(update), m_config(config), m_folderLock(folderLock), m_run(run), m_elevation(elevation) {}

bool CMainDlg::ProcessWindowMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam,
                                    std::intptr_t& result) {
  result = 0;
  switch (message) {
    case kWmInitDialog:
      result = OnInitDialog();
      return true;
    case kWmDestroy:
      OnDestroy();
      return true;
    case kWmCommand: {
      const int id = static_cast<int>(wParam & 0xFFFF);
      if (id != kIdOk && id != kIdCancel) return false;
      OnCloseCmd(id);
      return true;
    }
    case kWmTimer:
      OnTimer(wParam);
      return true;
    case WM_DOWNLOAD_STATUS:
      OnDownloadStatus(wParam, lParam);
      return true;
    case WM_START_INSTALL:
      OnStartInstall();
      return true;
    case WM_INSTALL_DONE:
      OnInstallDone();
      return true;
    case WM_MAIN_CLOSED:
      OnMainClosed();
      return true;
    case WM_ELEVATED_DONE:
      OnElevatedDone(wParam, lParam);
      return true;
    default:
      return false;
  }
}

int CMainDlg::OnInitDialog() {
  m_host.CenterWindow();
  m_host.SetIcons();
  m_host.AddToMessageLoop();
  if (m_progress == ControlHandle::None) m_progress = m_host.GetControl(IDC_PROGRESS);
  if (m_percentLabel == ControlHandle::None) m_percentLabel = m_host.GetControl(IDC_PERCENT);
  Init();
  return 1;
}

void CMainDlg::OnDestroy() { m_host.RemoveFromMessageLoop(); }

void CMainDlg::Init() {
  m_bHasUpdate = false;
  m_bDownloading = false;
  m_strServerHost.clear();
  m_strServerSuffix.clear();
  m_strLocalVersion.clear();
  m_nReceived = 0;
  m_bClosingMain = false;
  m_bStaged = false;
  m_bElevating = false;
  m_trust = {};
  m_nKeepVersions = 0;
  m_strChannel.clear();
  m_bHttpsOnly = false;

  m_host.ShowControl(m_progress, false);
  m_host.ShowControl(m_percentLabel, false);

  // One updater per program folder, settled before anything is taken back or
  // read: a second one would recover, download and install under the first.
  // A folder that cannot be locked at all (one the user cannot write) is
  // worked in without the lock, as before.
  const platform::FolderLockResult lock = m_folderLock.Take(kDownloadFolder);
  if (lock == platform::FolderLockResult::kBusy) {
    Ended(RunOutcome::kBusy, "lock");
    m_host.ShowMessage(kTextAlreadyRunning, kCaptionNotice, MessageButtons::Ok);
    CloseDialog(2);
    return;
  }
  platform::LogEvent("lock", lock == platform::FolderLockResult::kTaken ? "taken" : "unavailable");
  // An installation that a killed process or a power cut left half done is
  // taken back first, so that the configuration read next names the version
  // that is really installed and the check offers the update again.
  if (m_update.RecoverInstall(kDownloadFolder) != 0 && !RecoverElevated()) {
    Ended(RunOutcome::kInstallFailed, "recover");
    m_host.ShowMessage(kTextInstallFailed, kCaptionError, MessageButtons::Ok);
    CloseDialog(2);
    return;
  }
  if (!LoadConfig()) return;
  platform::LogEvent("config", "ok", "version=" + platform::WideToAnsi(m_strLocalVersion));
  m_update.Setup(m_host.Window(), m_strServerHost, m_strServerSuffix, m_strLocalVersion);
  m_update.SetTrust(m_trust);
  if (m_nKeepVersions > 0) m_update.SetKeepVersions(m_nKeepVersions);
  if (m_bHttpsOnly) m_update.SetHttpsOnly(true);
  m_host.StartTimer(CHECK_TIMER_ID, CHECK_TIMER_INTERVAL);
}

bool CMainDlg::LoadConfig() {
  if (m_config.Load(ConfigFile()) != 1) return ConfigError(), false;

  CZtSection server;
  if (m_config.GetSection(L"SERVER", server) != 1 || server.GetValue(L"MSG_SERVER_HOST", m_strServerHost) != 1 ||
      server.GetValue(L"MSG_SERVER_SUFFIX", m_strServerSuffix) != 1)
    return ConfigError(), false;

  CZtSection version;
  if (m_config.GetSection(L"VERSION", version) != 1 || version.GetValue(L"LOCAL_VERSION", m_strLocalVersion) != 1)
    return ConfigError(), false;
  if (!LoadTrust() || !LoadHousekeeping() || !LoadRollout() || !LoadNetwork()) return ConfigError(), false;
  return true;
}

// The optional [UPDATE] section. Without KEEP_VERSIONS the download folder
// keeps everything, as before the key existed. A key that is there but
// unreadable - misspelt in its letter case, empty, not a whole number of at
// least 1 - refuses the run rather than keep or remove what the user did not
// ask for.
bool CMainDlg::LoadHousekeeping() {
  CZtSection update;
  if (m_config.GetSection(L"UPDATE", update) != 1) return true;
  if (HasMisspeltKey(update, {L"KEEP_VERSIONS"})) return false;
  std::wstring text;
  if (update.GetValue(L"KEEP_VERSIONS", text) != 1) return true;
  // Six digits are more versions than a download folder ever holds, and
  // never overflow.
  if (text.empty() || text.size() > 6) return false;
  unsigned versions = 0;
  for (const wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
    versions = versions * 10 + static_cast<unsigned>(c - L'0');
  }
  m_nKeepVersions = versions;
  return versions >= 1;
}

// [UPDATE] CHANNEL and REPORT. Without them the check asks the default
// channel and no report is sent, as before the keys existed. A channel the
// service could not take as a name, a REPORT other than 0 or 1, or either
// key misspelt in its letter case refuses the run: a publisher's beta
// machine must not quietly follow the default channel.
bool CMainDlg::LoadRollout() {
  CZtSection update;
  if (m_config.GetSection(L"UPDATE", update) != 1) return true;
  if (HasMisspeltKey(update, {L"CHANNEL", L"REPORT"})) return false;
  if (update.GetValue(L"CHANNEL", m_strChannel) == 1 && !service::IsChannelName(m_strChannel)) return false;
  std::wstring report;
  return update.GetValue(L"REPORT", report) != 1 || report == L"0" || report == L"1";
}

// This installation's bucket of staged rollouts, drawn once and kept in
// update.cfg. None when it cannot be kept there: a bucket drawn anew at
// every run would reach every staged release sooner or later. A kept value
// that is no bucket is drawn anew.
std::optional<unsigned> CMainDlg::KeptBucket() {
  CZtSection rollout;
  std::wstring text;
  if (m_config.GetSection(L"ROLLOUT", rollout) == 1 && rollout.GetValue(L"BUCKET", text) == 1)
    if (const auto bucket = service::ParseBucket(text)) return bucket;
  std::random_device source;
  const unsigned drawn = std::uniform_int_distribution<unsigned>(0, service::kBuckets - 1)(source);
  if (m_config.WriteValue(L"ROLLOUT", L"BUCKET", std::to_wstring(drawn)) == 0) return std::nullopt;
  return drawn;
}

// The optional [NETWORK] section. Without HTTPS the check goes out as plain
// http, as before the key existed. HTTPS=1 asks for TLS on the whole road,
// check and package; HTTPS=0 is the default said aloud. Anything else -
// another value, the key in another letter case - refuses the run: a
// misspelt key must never leave the wire in the clear unnoticed.
bool CMainDlg::LoadNetwork() {
  CZtSection network;
  if (m_config.GetSection(L"NETWORK", network) != 1) return true;
  if (HasMisspeltKey(network, {L"HTTPS"})) return false;
  std::wstring text;
  if (network.GetValue(L"HTTPS", text) != 1) return true;
  if (text != L"0" && text != L"1") return false;
  m_bHttpsOnly = text == L"1";
  return true;
}

// The optional [SECURITY] section. Without PUBLIC_KEY nothing is checked, as
// before signatures existed. With it, the keys must all be readable, and a
// recorded RELEASE_TIME must be readable too: an installation that cannot
// tell which releases are older than its own refuses to start rather than
// accept a replayed one. An empty RELEASE_TIME counts as none recorded.
bool CMainDlg::LoadTrust() {
  CZtSection security;
  if (m_config.GetSection(L"SECURITY", security) != 1) return true;
  // A key meant as one of these but written in another letter case must not
  // silently turn the check off.
  if (HasMisspeltKey(security, {L"PUBLIC_KEY", L"RELEASE_TIME"})) return false;

  std::wstring keys;
  if (security.GetValue(L"PUBLIC_KEY", keys) != 1) return true;
  const auto trusted = signature::ParsePublicKeyList(platform::WideToAnsi(keys));
  if (!trusted) return false;
  m_trust.keys = *trusted;

  std::wstring recorded;
  if (security.GetValue(L"RELEASE_TIME", recorded) != 1 || recorded.empty()) return true;
  const auto time = signature::ParseUnixTime(platform::WideToAnsi(recorded));
  if (!time) return false;
  m_trust.installedReleaseTime = *time;
  return true;
}

void CMainDlg::ConfigError() {
  Ended(RunOutcome::kConfigError, "config");
  m_host.ShowMessage(kTextConfigFailed, kCaptionError, MessageButtons::Ok);
  CloseDialog(0);
}

void CMainDlg::OnTimer(std::uintptr_t id) {
  if (id != CHECK_TIMER_ID) return;
  // Stopped before anything here can open a box: a box dispatches timer
  // events, and the check must never run twice.
  m_host.StopTimer(CHECK_TIMER_ID);
  std::memset(&m_updateInfo, 0, sizeof m_updateInfo);
  m_update.SetRollout(m_strChannel, [this] { return KeptBucket(); });
  if (m_update.CheckUpdate(m_updateInfo) != 0) {
    m_bHasUpdate = true;
    platform::LogEvent("check", "update",
                       "new=" + platform::WideToAnsi(FieldToWide(m_updateInfo.szNewVersion)) +
                           " size=" + std::to_string(m_updateInfo.nPackageSize));
    const auto stop = m_run.StopBeforeDownload([this] { return m_update.MainProgramRunning(kMainProgram); });
    if (stop) {
      Ended(*stop, "check");
      PostClose();
      return;
    }
    m_host.SetProgressRange(m_progress, 0, 100);
    BeginDownload(FieldToWide(m_updateInfo.szPackageUrl));
  } else {
    m_bHasUpdate = false;
    // The box is the same either way; the outcome tells them apart.
    Ended(m_update.CheckAnswered() ? RunOutcome::kNoUpdate : RunOutcome::kCheckFailed, "check");
    m_host.ShowMessage(kTextNoUpdate, kCaptionNotice, MessageButtons::Ok);
    PostClose();
  }
}

bool CMainDlg::BeginDownload(const std::wstring& packageUrl) {
  m_nReceived = 0;
  m_update.SetPackageUrl(packageUrl.c_str());
  // A program folder this process cannot write (one installed for all users)
  // is installed by the updater started elevated, from a package staged in
  // the user's own folder. Only a package proved to be the publisher's is
  // worth that: the elevated step checks it again against the pinned key, so
  // without a key - or without such a step on this platform - the run ends
  // here, before anything is fetched or written.
  m_bStaged = !m_elevation.ProgramFolderWritable(kDownloadFolder);
  std::wstring stagingBase;
  if (m_bStaged) {
    const char* reason = !m_trust.Required() ? "no-key" : !m_elevation.StagingBase(stagingBase) ? "no-elevation" : nullptr;
    if (reason != nullptr) {
      Ended(RunOutcome::kInstallFailed, "folder-not-writable", std::string("reason=") + reason);
      InstallFailed();
      return false;
    }
    platform::LogEvent("stage", "begun", "folder=" + platform::WideToAnsi(stagingBase));
  }
  m_bDownloading = true;
  if (!(m_bStaged ? m_update.PrepareStagingDir(stagingBase, kStagingFolder)
                  : m_update.PrepareDownloadDir(kDownloadFolder))) {
    // The dialog stays open; m_bDownloading stays set, so a later close asks
    // the busy question first.
    Ended(RunOutcome::kDownloadFailed, "version-folder");
    m_host.ShowMessage(kTextDownloadFailed, kCaptionError, MessageButtons::Ok);
    return false;
  }
  m_update.StartDownload();
  // The label's template text is no percentage.
  m_host.SetControlText(m_percentLabel, L"0%");
  m_host.ShowControl(m_progress, true);
  m_host.ShowControl(m_percentLabel, true);
  return true;
}

void CMainDlg::OnDownloadStatus(std::uintptr_t wParam, std::intptr_t lParam) {
  switch (wParam) {
    case DOWNLOAD_PROGRESS: {
      if (m_updateInfo.nPackageSize <= 0) return;
      // Each report counts at most 32 bits of bytes; the total may pass them.
      m_nReceived += static_cast<std::uint32_t>(lParam);
      // The download never takes more than announced; the label never shows
      // more than whole either.
      const auto percent = static_cast<int>(
          std::clamp<std::int64_t>(m_nReceived * 100 / m_updateInfo.nPackageSize, 0, 100));
      wchar_t text[512];
      std::swprintf(text, 512, L"%d%%", percent);
      m_host.SetControlText(m_percentLabel, text);
      m_host.SetProgressPos(m_progress, percent);
      return;
    }
    case DOWNLOAD_DONE:
      m_bDownloading = false;
      platform::LogEvent("download", "done", "bytes=" + std::to_string(m_nReceived));
      // The confirmation dialog sends WM_START_INSTALL before it ends, so the
      // unpacking and the close request happen inside this call, while the
      // worker still waits for this message to be handled.
      m_host.RunHintDialog();
      return;
    case DOWNLOAD_FAILED:
      m_bDownloading = false;
      {
        const std::string refusal = m_update.RefusalReason();
        platform::LogEvent("download", "failed", "bytes=" + std::to_string(m_nReceived));
        Ended(RunOutcome::kDownloadFailed, "download", refusal.empty() ? "" : "verdict=" + refusal);
      }
      if (m_host.ShowMessage(kTextDownloadFailed, kCaptionError, MessageButtons::Ok) == kIdOk) PostClose();
      return;
    default:
      return;
  }
}

void CMainDlg::OnStartInstall() { StartInstall(); }

void CMainDlg::StartInstall() {
  platform::LogEvent("confirm", "yes");
  if (m_bStaged) {
    InstallElevated();
    return;
  }
  if (m_update.UnpackPackage() != 0) {
    Ended(RunOutcome::kInstallFailed, "unpack");
    if (m_host.ShowMessage(kTextUnpackFailed, kCaptionError, MessageButtons::Ok) == kIdOk) PostClose();
    return;
  }
  platform::LogEvent("unpack", "done");
  m_bClosingMain = true;
  m_update.RequestCloseMain(kMainProgram);
}

void CMainDlg::OnMainClosed() {
  m_bClosingMain = false;
  platform::LogEvent("close-main", "done");
  FinishInstall();
}

void CMainDlg::FinishInstall() {
  // The installation stays open until the new version is recorded: the
  // configuration file is kept with it before its first write, so that a
  // failure, a killed process or a power cut up to the commit takes back the
  // files and the recorded values together.
  if (m_update.InstallFiles() != 0 || m_update.KeepSettings(ConfigFile().c_str()) != 0) {
    // The configuration keeps the old version.
    Ended(RunOutcome::kInstallFailed, "install");
    InstallFailed();
    return;
  }
  // Files without their version (or the reverse) are no installation.
  if (!RecordInstalledRelease()) {
    m_update.RollBackInstall();
    Ended(RunOutcome::kInstallFailed, "record-version");
    InstallFailed();
    return;
  }
  if (m_update.CommitInstall() != 0) {
    Ended(RunOutcome::kInstallFailed, "commit");
    InstallFailed();
    return;
  }
  Ended(RunOutcome::kInstalled, "install", "version=" + platform::WideToAnsi(FieldToWide(m_updateInfo.szNewVersion)));
  // Recorded before the restart question.
  m_host.PostToSelf(WM_INSTALL_DONE);
}

void CMainDlg::InstallElevated() {
  StagedRelease release;
  m_update.DescribePackage(release.package, release.size, release.signature);
  release.version = FieldToWide(m_updateInfo.szNewVersion);
  platform::LogEvent("elevate", "requested",
                     "command=--install-staged " + platform::WideToAnsi(release.package) + " --version " +
                         platform::WideToAnsi(release.version) + " --size " + std::to_string(release.size) +
                         " --signature <" + std::to_string(release.signature.size()) + " bytes>");
  // Waited for on a thread of its own: the prompt, the closing of the main
  // program and the installation take a while, and the dialog stays drawn.
  m_bElevating = m_elevation.StartElevated(StagedInstallArguments(release), m_host.Window());
  if (!m_bElevating) OnElevatedDone(static_cast<std::uintptr_t>(platform::ElevationResult::kFailed), 0);
}

void CMainDlg::OnElevatedDone(std::uintptr_t wParam, std::intptr_t lParam) {
  m_bElevating = false;
  // The elevated step worked from its own copy; the user's is no longer needed.
  m_update.DiscardPackage();
  const auto code = static_cast<std::uint32_t>(lParam);
  switch (static_cast<platform::ElevationResult>(wParam)) {
    case platform::ElevationResult::kDeclined:
      // Nothing was started, so nothing changed.
      Ended(RunOutcome::kInstallFailed, "elevate", "reason=declined");
      InstallFailed();
      return;
    case platform::ElevationResult::kExited:
      break;
    default:
      Ended(RunOutcome::kInstallFailed, "elevate", "reason=not-started");
      InstallFailed();
      return;
  }
  // The elevated run ends with the exit code of an unattended mode.
  const std::string details = "code=" + std::to_string(code);
  if (code == static_cast<std::uint32_t>(ModeExitCode(RunOutcome::kInstalled))) {
    Ended(RunOutcome::kInstalled, "elevated",
          "version=" + platform::WideToAnsi(FieldToWide(m_updateInfo.szNewVersion)));
    // The restart is offered from this, the user's own, process: the main
    // program never starts elevated.
    m_host.PostToSelf(WM_INSTALL_DONE);
  } else if (code == static_cast<std::uint32_t>(ModeExitCode(RunOutcome::kDownloadFailed))) {
    // The staged package did not pass the elevated step's own check.
    Ended(RunOutcome::kDownloadFailed, "elevated", details);
    if (m_host.ShowMessage(kTextDownloadFailed, kCaptionError, MessageButtons::Ok) == kIdOk) PostClose();
  } else if (code == static_cast<std::uint32_t>(ModeExitCode(RunOutcome::kBusy))) {
    Ended(RunOutcome::kBusy, "elevated", details);
    m_host.ShowMessage(kTextAlreadyRunning, kCaptionNotice, MessageButtons::Ok);
    PostClose();
  } else {
    Ended(RunOutcome::kInstallFailed, "elevated", details);
    InstallFailed();
  }
}

bool CMainDlg::RecoverElevated() {
  std::wstring base;
  if (m_elevation.ProgramFolderWritable(kDownloadFolder) || !m_elevation.StagingBase(base)) return false;
  platform::LogEvent("elevate", "requested", "command=--recover-install");
  // Waited for here: the window is not shown yet, and nothing may go on
  // before the installation is taken back.
  std::uint32_t code = 0;
  const platform::ElevationResult result = m_elevation.RunElevated(RecoverInstallArguments(), m_host.Window(), code);
  return result == platform::ElevationResult::kExited && code == 0;
}

void CMainDlg::InstallFailed() {
  if (m_host.ShowMessage(kTextInstallFailed, kCaptionError, MessageButtons::Ok) == kIdOk) PostClose();
}

// Every value that a finished installation writes into the configuration;
// true when all of them were written.
bool CMainDlg::RecordInstalledRelease() {
  bool written = m_config.WriteValue(L"VERSION", L"LOCAL_VERSION", FieldToWide(m_updateInfo.szNewVersion)) != 0;
  // From now on a release signed before this one is a replay.
  if (const auto releaseTime = m_update.SignedReleaseTime())
    written = m_config.WriteValue(L"SECURITY", L"RELEASE_TIME", std::to_wstring(*releaseTime)) != 0 && written;
  return written;
}

void CMainDlg::OnInstallDone() {
  if (m_host.ShowMessage(kTextRestart, kCaptionNotice, MessageButtons::YesNo) == kIdYes) {
    platform::LogEvent("restart", "yes");
    m_host.OpenProgram(kMainProgram);
  }
  PostClose();
}

void CMainDlg::OnCloseCmd(int id) { CloseDialog(id); }

void CMainDlg::CloseDialog(int exitCode) {
  if (m_bDownloading || m_bClosingMain || m_bElevating) {
    if (m_host.ShowMessage(kTextBusy, kCaptionNotice, MessageButtons::YesNo) != kIdYes) return;
    // The elevated updater is a process of its own and goes on; only the
    // worker's thread is let go.
    if (m_bDownloading || m_bClosingMain) m_update.Detach();
  }
  // A worker left without a job (after a failed download or unpack) would
  // wait for one for ever; let it end so the wait below returns. When it was
  // released above, this only lets it stop once its current job is done.
  m_update.StopRunning();
  m_update.Join();
  m_host.DestroyDialog();
  m_host.QuitLoop(exitCode);
}

void CMainDlg::Ended(RunOutcome outcome, const char* step, const std::string& detail) {
  platform::LogEvent("outcome", OutcomeWord(outcome), std::string("at=") + step + (detail.empty() ? "" : " " + detail));
  RunEnd end{outcome, step, detail, platform::WideToAnsi(m_strLocalVersion), {}};
  if (outcome == RunOutcome::kInstalled) end.newVersion = platform::WideToAnsi(FieldToWide(m_updateInfo.szNewVersion));
  m_run.Ended(end);
}

void CMainDlg::PostClose() { m_host.PostToSelf(kWmClose); }
