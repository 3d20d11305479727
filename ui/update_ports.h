// The operations of the other subsystems that the update dialog calls, as
// interfaces, so the dialog can be driven with stand-ins. The program binds them
// to the configuration store, the folder lock and the worker object
// (ui/update_bindings.h), and to whoever the run answers to (ui/dialog_run.h,
// ui/unattended_host.h).
// Every call comes from the dialog's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/zt_section.h"
#include "platform/elevation.h"
#include "platform/folder_lock.h"
#include "platform/window.h"
#include "service/signature/verify_package.h"
#include "service/update_info.h"
#include "ui/run_outcome.h"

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
  // The channel ([UPDATE] CHANNEL; empty: the default one) and the bucket
  // ([ROLLOUT] BUCKET; none when not known) the check tells the service. The
  // bucket is asked for only when the check asks the service, since keeping
  // it may write update.cfg.
  using BucketSource = std::function<std::optional<unsigned>()>;
  virtual void SetRollout(const std::wstring& channel, BucketSource bucket) = 0;
  // [NETWORK] HTTPS=1: the check over https, and https package URLs only.
  virtual void SetHttpsOnly(bool only) = 0;
  // Nonzero: an update is to be installed and `info` describes it.
  virtual int CheckUpdate(UpdateInfo& info) = 0;
  // After CheckUpdate: whether the service gave a usable answer (a reply that
  // could be read and reports no failure of its own), also when it offered
  // nothing. False after every failure.
  virtual bool CheckAnswered() = 0;
  // Whether a process of the main program `moduleName` (in the program
  // folder) is running now.
  virtual bool MainProgramRunning(const wchar_t* moduleName) = 0;
  virtual bool SetPackageUrl(const wchar_t* url) = 0;
  virtual bool PrepareDownloadDir(const wchar_t* folderName) = 0;
  // As PrepareDownloadDir, below the folder `base` (a full path): the user's
  // staging folder, for a program folder this process cannot write.
  virtual bool PrepareStagingDir(const std::wstring& base, const wchar_t* folderName) = 0;
  // After the download was reported done: the package's file (a full path),
  // the size announced for it and its signature text, as the package that
  // was checked (after a delta gave way, the full package).
  virtual void DescribePackage(std::wstring& file, std::int64_t& size, std::string& signatureText) = 0;
  // Removes the stored package and its version folder when that is left
  // empty: for a staged package, once the elevated installation has copied
  // it (or ended without it).
  virtual void DiscardPackage() = 0;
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
  // After a download that failed under trusted keys: why the package was
  // refused (a word of the signature's verdict), else empty.
  virtual std::string RefusalReason() = 0;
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

// Whoever the run answers to: the user at the dialog, or the caller of an
// unattended mode. The dialog tells it how the run ends, and asks it whether
// a found update is to be fetched now.
class RunPort {
 public:
  virtual ~RunPort() = default;
  // The run ends this way. Told once per run, before any box that shows it.
  virtual void Ended(const RunEnd& end) = 0;
  // The check found an update. Empty to fetch it now; otherwise the run ends
  // there with the outcome given. `mainProgramRunning` tells whether this
  // folder's main program runs (asked only when it matters).
  virtual std::optional<RunOutcome> StopBeforeDownload(const std::function<bool()>& mainProgramRunning) = 0;
};

// The installation of a program folder this process cannot write: found out
// before the download, and done by an elevated instance of the updater from
// a package staged in the user's own folder.
class ElevationPort {
 public:
  virtual ~ElevationPort() = default;
  // Whether this process can write the program folder: a file in it, and in
  // its folder `folderName` when that exists.
  virtual bool ProgramFolderWritable(const wchar_t* folderName) = 0;
  // The user's folder below which a package is staged for the elevated
  // installation; false when this run has no elevated installation (the
  // platform has none, there is no such folder, or the updater is not the
  // one of this program folder).
  virtual bool StagingBase(std::wstring& base) = 0;
  // Runs the updater elevated with `arguments` in the program folder and
  // waits for its end (platform/elevation.h); `owner` owns the prompt.
  virtual platform::ElevationResult RunElevated(const std::vector<std::wstring>& arguments, WindowHandle owner,
                                                std::uint32_t& exitCode) = 0;
  // The same on a thread of its own, so that the dialog stays responsive
  // meanwhile: when the elevated updater has ended (or could not be
  // started), WM_ELEVATED_DONE is sent to `owner`. False when no thread could
  // be started; nothing is sent then.
  virtual bool StartElevated(const std::vector<std::wstring>& arguments, WindowHandle owner) = 0;
};
