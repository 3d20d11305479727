#include "ui/main_dlg.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <initializer_list>
#include <string_view>

#include "messages/dialog_messages.h"
#include "platform/files.h"
#include "platform/text.h"
#include "res/resource.h"
#include "service/signature/minisign_format.h"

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

}  // namespace

CMainDlg::CMainDlg(DialogHost& host, ConfigPort& config, WorkerPort& update, FolderLockPort& folderLock)
    : m_host(host), m_update(update), m_config(config), m_folderLock(folderLock) {}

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
  m_trust = {};
  m_nKeepVersions = 0;
  m_bHttpsOnly = false;

  m_host.ShowControl(m_progress, false);
  m_host.ShowControl(m_percentLabel, false);

  // One updater per program folder, settled before anything is taken back or
  // read: a second one would recover, download and install under the first.
  // A folder that cannot be locked at all (one the user cannot write) is
  // worked in without the lock, as before.
  if (m_folderLock.Take(kDownloadFolder) == platform::FolderLockResult::kBusy) {
    m_host.ShowMessage(kTextAlreadyRunning, kCaptionNotice, MessageButtons::Ok);
    CloseDialog(2);
    return;
  }
  // An installation that a killed process or a power cut left half done is
  // taken back first, so that the configuration read next names the version
  // that is really installed and the check offers the update again.
  if (m_update.RecoverInstall(kDownloadFolder) != 0) {
    m_host.ShowMessage(kTextInstallFailed, kCaptionError, MessageButtons::Ok);
    CloseDialog(2);
    return;
  }
  if (!LoadConfig()) return;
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
  if (!LoadTrust() || !LoadHousekeeping() || !LoadNetwork()) return ConfigError(), false;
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
  for (const auto& [key, value] : update.Values())
    if (key != L"KEEP_VERSIONS" && SameLetters(key, L"KEEP_VERSIONS")) return false;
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

// The optional [NETWORK] section. Without HTTPS the check goes out as plain
// http, as before the key existed. HTTPS=1 asks for TLS on the whole road,
// check and package; HTTPS=0 is the default said aloud. Anything else -
// another value, the key in another letter case - refuses the run: a
// misspelt key must never leave the wire in the clear unnoticed.
bool CMainDlg::LoadNetwork() {
  CZtSection network;
  if (m_config.GetSection(L"NETWORK", network) != 1) return true;
  for (const auto& [key, value] : network.Values())
    if (key != L"HTTPS" && SameLetters(key, L"HTTPS")) return false;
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
  for (const auto& [key, value] : security.Values())
    for (const std::wstring_view name : {L"PUBLIC_KEY", L"RELEASE_TIME"})
      if (key != name && SameLetters(key, name)) return false;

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
  m_host.ShowMessage(kTextConfigFailed, kCaptionError, MessageButtons::Ok);
  CloseDialog(0);
}

void CMainDlg::OnTimer(std::uintptr_t id) {
  if (id != CHECK_TIMER_ID) return;
  // Stopped before anything here can open a box: a box dispatches timer
  // events, and the check must never run twice.
  m_host.StopTimer(CHECK_TIMER_ID);
  std::memset(&m_updateInfo, 0, sizeof m_updateInfo);
  if (m_update.CheckUpdate(m_updateInfo) != 0) {
    m_bHasUpdate = true;
    m_host.SetProgressRange(m_progress, 0, 100);
    BeginDownload(FieldToWide(m_updateInfo.szPackageUrl));
  } else {
    m_bHasUpdate = false;
    m_host.ShowMessage(kTextNoUpdate, kCaptionNotice, MessageButtons::Ok);
    PostClose();
  }
}

bool CMainDlg::BeginDownload(const std::wstring& packageUrl) {
  m_nReceived = 0;
  m_update.SetPackageUrl(packageUrl.c_str());
  m_bDownloading = true;
  if (!m_update.PrepareDownloadDir(kDownloadFolder)) {
    // The dialog stays open; m_bDownloading stays set, so a later close asks
    // the busy question first.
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
      // The confirmation dialog sends WM_START_INSTALL before it ends, so the
      // unpacking and the close request happen inside this call, while the
      // worker still waits for this message to be handled.
      m_host.RunHintDialog();
      return;
    case DOWNLOAD_FAILED:
      m_bDownloading = false;
      if (m_host.ShowMessage(kTextDownloadFailed, kCaptionError, MessageButtons::Ok) == kIdOk) PostClose();
      return;
    default:
      return;
  }
}

void CMainDlg::OnStartInstall() { StartInstall(); }

void CMainDlg::StartInstall() {
  if (m_update.UnpackPackage() != 0) {
    if (m_host.ShowMessage(kTextUnpackFailed, kCaptionError, MessageButtons::Ok) == kIdOk) PostClose();
    return;
  }
  m_bClosingMain = true;
  m_update.RequestCloseMain(kMainProgram);
}

void CMainDlg::OnMainClosed() {
  m_bClosingMain = false;
  FinishInstall();
}

void CMainDlg::FinishInstall() {
  // The installation stays open until the new version is recorded: the
  // configuration file is kept with it before its first write, so that a
  // failure, a killed process or a power cut up to the commit takes back the
  // files and the recorded values together.
  if (m_update.InstallFiles() != 0 || m_update.KeepSettings(ConfigFile().c_str()) != 0) {
    // The configuration keeps the old version.
    InstallFailed();
    return;
  }
  // Files without their version (or the reverse) are no installation.
  if (!RecordInstalledRelease()) {
    m_update.RollBackInstall();
    InstallFailed();
    return;
  }
  if (m_update.CommitInstall() != 0) {
    InstallFailed();
    return;
  }
  // Recorded before the restart question.
  m_host.PostToSelf(WM_INSTALL_DONE);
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
  if (m_host.ShowMessage(kTextRestart, kCaptionNotice, MessageButtons::YesNo) == kIdYes)
    m_host.OpenProgram(kMainProgram);
  PostClose();
}

void CMainDlg::OnCloseCmd(int id) { CloseDialog(id); }

void CMainDlg::CloseDialog(int exitCode) {
  if (m_bDownloading || m_bClosingMain) {
    if (m_host.ShowMessage(kTextBusy, kCaptionNotice, MessageButtons::YesNo) != kIdYes) return;
    m_update.Detach();
  }
  // A worker left without a job (after a failed download or unpack) would
  // wait for one for ever; let it end so the wait below returns. When it was
  // released above, this only lets it stop once its current job is done.
  m_update.StopRunning();
  m_update.Join();
  m_host.DestroyDialog();
  m_host.QuitLoop(exitCode);
}

void CMainDlg::PostClose() { m_host.PostToSelf(kWmClose); }
