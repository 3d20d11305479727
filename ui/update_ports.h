// The operations of the other subsystems that the update dialog calls, as
// interfaces, so the dialog can be driven with stand-ins. The program binds them
// to the configuration store, the folder lock and the worker object
// (ui/update_bindings.h).
// Every call comes from the dialog's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "config/zt_section.h"
#include "platform/folder_lock.h"
#include "platform/window.h"
#include "service/signature/verify_package.h"
#include "service/update_info.h"

// The configuration file (CZtConfig).
class ConfigPort {
 public:
  virtual ~ConfigPort() = default;
  virtual int Load(const std::wstring& path) = 0;
  virtual int GetSection(const std::wstring& section, CZtSection& target) = 0;
  virtual int WriteValue(const std::wstring& section, const std::wstring& key, const std::wstring& value) = 0;
};

// The lock that keeps a second updater out of the program folder.
class FolderLockPort {
 public:
  virtual ~FolderLockPort() = default;
  // Takes the lock of the folder `folderName` in the program folder, made
  // when missing, for the rest of the run.
  virtual platform::FolderLockResult Take(const wchar_t* folderName) = 0;
};

// The worker object (CDownloadUpdate) and its thread.
class WorkerPort {
 public:
  virtual ~WorkerPort() = default;
  virtual void Setup(WindowHandle notifyWnd, const std::wstring& host, const std::wstring& suffix,
                     const std::wstring& localVersion) = 0;
  // The publisher's keys and the installed release's time; with keys, only
  // a package proved to be the signed release counts as downloaded.
  virtual void SetTrust(const signature::Trust& trust) = 0;
  // [UPDATE] KEEP_VERSIONS: the installed versions whose records stay in the
  // download folder (0: no housekeeping, and the package file is installed).
  virtual void SetKeepVersions(unsigned versions) = 0;
  // [NETWORK] HTTPS=1: the check over https, and https package URLs only.
  virtual void SetHttpsOnly(bool only) = 0;
  // Nonzero: an update is to be installed and `info` describes it.
  virtual int CheckUpdate(UpdateInfo& info) = 0;
  virtual bool SetPackageUrl(const wchar_t* url) = 0;
  virtual bool PrepareDownloadDir(const wchar_t* folderName) = 0;
  virtual bool StartDownload() = 0;
  // 0 = success.
  virtual int UnpackPackage() = 0;
  virtual void RequestCloseMain(const wchar_t* moduleName) = 0;
  // 0 = success: every file installed and on disk, the installation open
  // until CommitInstall or RollBackInstall.
  virtual int InstallFiles() = 0;
  // Before the first write of the settings file `file`: kept with the
  // installation. 0 = success; otherwise the installation is taken back.
  virtual int KeepSettings(const wchar_t* file) = 0;
  // After the settings are written: the installation stays. 0 = success;
  // otherwise it is taken back.
  virtual int CommitInstall() = 0;
  // Takes the open installation back, settings included. 0 = success.
  virtual int RollBackInstall() = 0;
  // Takes back an installation an earlier run left unfinished (journals in
  // the folder `folderName`). 0 = nothing left, or all of it taken back.
  virtual int RecoverInstall(const wchar_t* folderName) = 0;
  // The signed release time of the package downloaded under trusted keys;
  // none when no keys were set.
  virtual std::optional<std::int64_t> SignedReleaseTime() = 0;
  // Lets a worker that has no job end its loop instead of waiting for one.
  virtual void StopRunning() = 0;
  // Releases the thread without waiting; it may go on running, and nothing it
  // uses is freed before it has ended.
  virtual void Detach() = 0;
  // Waits for a started, unreleased thread to end.
  virtual unsigned Join() = 0;
};
