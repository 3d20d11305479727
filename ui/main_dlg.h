// CMainDlg: the updater's single window and the driver of the whole update.
// One step runs per event: the first timer event starts the check, the
// worker's messages report the download, the confirmation dialog starts the
// unpacking, the worker reports the main program closed, and the dialog's own
// posted message ends the update with the offer to restart the main program.
// A program folder this process cannot write is found before the download;
// the package is then fetched into the user's staging folder, and after the
// confirmation an elevated updater (ElevationPort) installs it, checking it
// again on its own copy; the restart is still offered from here.
//
// The window system delivers the dialog's messages to ProcessWindowMessage on
// the dialog's thread. A kWmClose that the map leaves unhandled is turned into
// the command kIdCancel by the window system, as a dialog manager does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/dialog_host.h"
#include "service/signature/verify_package.h"
#include "service/update_info.h"
#include "ui/update_ports.h"

class CMainDlg {
 public:
  static constexpr std::uintptr_t CHECK_TIMER_ID = 1;
  static constexpr unsigned CHECK_TIMER_INTERVAL = 300;  // milliseconds

  CMainDlg(DialogHost& host, ConfigPort& config, WorkerPort& update, FolderLockPort& folderLock, RunPort& run,
           ElevationPort& elevation);
  CMainDlg(const CMainDlg&) = delete;
  CMainDlg& operator=(const CMainDlg&) = delete;

  // The message map. True when the message is handled; `result` is then the
  // handler's result.
  bool ProcessWindowMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam, std::intptr_t& result);

  int OnInitDialog();
  void OnDestroy();
  void OnCloseCmd(int id);
  void OnTimer(std::uintptr_t id);
  void OnDownloadStatus(std::uintptr_t wParam, std::intptr_t lParam);
  void OnStartInstall();
  void OnInstallDone();
  void OnMainClosed();
  void OnElevatedDone(std::uintptr_t wParam, std::intptr_t lParam);

 private:
  void Init();
  bool LoadConfig();
  bool LoadTrust();
  bool LoadHousekeeping();
  bool LoadRollout();
  std::optional<unsigned> KeptBucket();
  bool LoadNetwork();
  void ConfigError();
  // Tells the run's outcome to whoever the run answers to, and to the log.
  void Ended(RunOutcome outcome, const char* step, const std::string& detail = {});
  bool BeginDownload(const std::wstring& packageUrl);
  void StartInstall();
  void FinishInstall();
  // The confirmed package, staged in the user's folder, installed by the
  // updater started elevated; its end (OnElevatedDone) shown as this run's.
  void InstallElevated();
  // An unfinished installation this process could not take back, in a
  // program folder it cannot write: taken back by the updater started
  // elevated. True when that was done.
  bool RecoverElevated();
  void InstallFailed();
  bool RecordInstalledRelease();
  void CloseDialog(int exitCode);
  void PostClose();

  DialogHost& m_host;

  UpdateInfo m_updateInfo{};
  ControlHandle m_progress = ControlHandle::None;
  ControlHandle m_percentLabel = ControlHandle::None;
  WorkerPort& m_update;
  bool m_bHasUpdate = false;
  bool m_bDownloading = false;
  std::wstring m_strServerHost;
  std::wstring m_strServerSuffix;
  std::wstring m_strLocalVersion;
  ConfigPort& m_config;
  FolderLockPort& m_folderLock;
  RunPort& m_run;
  ElevationPort& m_elevation;
  // The program folder cannot be written by this process: the package is
  // staged in the user's folder and installed elevated.
  bool m_bStaged = false;
  bool m_bElevating = false;  // waiting for the elevated updater
  std::int64_t m_nReceived = 0;  // running total of the package's bytes
  bool m_bClosingMain = false;
  // [SECURITY]: the publisher's keys and the installed release's time.
  signature::Trust m_trust;
  // [UPDATE] KEEP_VERSIONS; 0 when not set.
  unsigned m_nKeepVersions = 0;
  // [UPDATE] CHANNEL; empty for the default channel.
  std::wstring m_strChannel;
  // [NETWORK] HTTPS=1.
  bool m_bHttpsOnly = false;
};
