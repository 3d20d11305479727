// CDownloadUpdate: the updater's worker object. It carries the update's
// settings, package URL and paths from step to step, and its thread serves two
// jobs: downloading the package and closing the main program. The dialog steers
// the thread with three request flags and hears back from it only through
// synchronous messages to its window (WM_DOWNLOAD_STATUS, WM_MAIN_CLOSED).
//
// Every operation except Run and what Run calls is made on the dialog's thread.
// The worker reads only m_hNotifyWnd, m_strPackageUrl, m_strPackageFile,
// m_strDownloadDir, m_preparedFolders, m_strMainModule, the flags and what the
// package's check needs (m_trust, m_strSignature, m_release, whose size also
// bounds the download), and writes no string; everything a job needs is
// written before the flag that starts the job is set. It writes the check's
// outcome before it reports the download, so the dialog reads it once the
// report has arrived.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "install/package_entries.h"
#include "install/patch/delta_manifest.h"
#include "install/unpack_record.h"
#include "platform/window.h"
#include "service/check_update.h"
#include "service/http_transport.h"
#include "service/signature/verify_package.h"
#include "service/update_info.h"
#include "worker/term_thread.h"

namespace install {
class Installation;
}

// The waits of the main program's shutdown. The defaults are the program's.
struct ShutdownTiming {
  std::uint32_t gracePeriodMs = 10000;  // after the close requests, before the forced end
  std::uint32_t pollIntervalMs = 1000;  // between forced ends while the process still runs
  // Forced ends repeated after the first before giving up on a process that
  // will not end (one stuck in the kernel, or one whose end cannot be read).
  std::uint32_t maxRepeatedForcedEnds = 10;
};

class CDownloadUpdate : public TermThread {
 public:
  CDownloadUpdate();
  // A thread still running unobserved (neither joined nor detached) is told to
  // stop, its download is cancelled, and it is waited for; every wait it can be
  // in is bounded (the transport's time-outs, the shutdown's grace period and
  // repetitions), and a send to a window that is gone returns at once. The
  // dialog's window must therefore be gone, or owned by another thread, when
  // this runs. An object whose thread was detached and still runs must not be
  // destroyed at all (CWorkerBinding parks it).
  ~CDownloadUpdate() override;

  std::uint32_t Run() override;

  void Setup(WindowHandle notifyWnd, const std::wstring& host, const std::wstring& suffix,
             const std::wstring& localVersion);
  // The publisher's keys and the installed release's time, set before
  // StartDownload. With keys, a package counts as downloaded only once it has
  // proved to be the signed release the check announced.
  void SetTrust(const signature::Trust& trust) { m_trust = trust; }
  // With `versions` (0: none, the default), the package file stays in the
  // version folder instead of being installed with its entries, and a
  // committed installation keeps only the records of that many installed
  // versions in the download folder (install/prune_downloads.h). Set before
  // UnpackPackage.
  void SetKeepVersions(unsigned versions) { m_keepVersions = versions; }
  // The channel and bucket the check sends (service/rollout.h).
  void SetRollout(const std::wstring& channel, std::optional<unsigned> bucket) {
    m_strChannel = channel;
    m_nBucket = bucket;
  }
  // With `only` set, the check goes to the service over https and a package
  // URL that is not https fails the download. Set before CheckUpdate.
  void SetHttpsOnly(bool only) { m_transport.httpsOnly = only; }
  // 1 when an update is to be installed (`info` and m_strNewVersion describe
  // it); 0 when there is none and after every failure. The reply's signature
  // and what it announced are kept for the package's check.
  int CheckUpdate(UpdateInfo& info);
  // In place of CheckUpdate, for the elevated installation of a package the
  // user's own updater staged: sets `info` and what the package's check needs
  // as the check sets them from a reply, from these values, and the package
  // is then copied from the file `package` instead of downloaded. 1 when they
  // describe a release to install; 0 without trusted keys (nothing from the
  // user's folder is installed unchecked) or when the version or the file's
  // name cannot be one.
  int AdoptStagedRelease(const std::wstring& package, const std::wstring& version, std::int64_t size,
                         const std::string& signatureText, UpdateInfo& info);
  // After CheckUpdate: whether the service answered (service::ReplyExtras).
  bool CheckAnswered() const { return m_extras.answered; }
  // Whether a process runs the executable `modulePath`, matched as
  // CloseMainProgram matches it.
  static bool MainProgramRunning(const wchar_t* modulePath);
  // Keeps the URL and takes the package's file name from it: the last segment
  // of the URL's path, without query and fragment. "\" separates like "/", and
  // "." or ".." give the empty name, so the name can never leave the version
  // folder. Null is taken as empty. Always true.
  bool SetPackageUrl(const wchar_t* url);
  // Creates the version folder under `folderName` and turns m_strPackageFile
  // into the package's full path in it. False when the folder is refused.
  bool PrepareDownloadDir(const wchar_t* folderName);
  // As PrepareDownloadDir, below the folder `base` (a full path) instead of
  // the program folder: the user's staging folder.
  bool PrepareStagingDir(const std::wstring& base, const wchar_t* folderName);
  // Removes the stored package and then its version folder, when that is
  // empty; nothing through a link. For a staged package the elevated
  // installation has copied.
  void DiscardPackage();
  // Requests the download and starts the thread (once). Always true.
  bool StartDownload();
  // 0 = the package was unpacked into the version folder.
  int UnpackPackage();
  // Requests the main program's shutdown. `moduleName` is its executable in
  // the program folder (the current directory), or a full path; it is made a
  // full path here, on the dialog's thread. Null is taken as empty.
  void RequestCloseMain(const wchar_t* moduleName);
  // 0 = what UnpackPackage unpacked (the package's entries and, without
  // SetKeepVersions, the package file; nothing else of the version folder)
  // was copied over the current directory, every file on disk; the
  // installation's journal stays open for KeepSettings and CommitInstall.
  // Nonzero = failure, the program folder as it was.
  int InstallFiles();
  // Before the settings file `file` (relative to the program folder) is
  // written: kept with the installation, so that taking it back restores the
  // file too. 0, or nonzero with the installation taken back.
  int KeepSettings(const wchar_t* file);
  // After the settings are written: the installation is marked finished. 0,
  // or nonzero with it taken back. With SetKeepVersions, the download folder
  // is then tidied; what cannot be removed stays, and the result is still 0.
  int CommitInstall();
  // Takes back an installation that is neither committed nor taken back. 0
  // when the program folder and the settings are as they were.
  int RollBackInstall();
  // Takes back what an earlier run left unfinished, from the journals in the
  // folder `folderName` of the program folder. 0 when nothing was left or it
  // is all taken back.
  int RecoverInstall(const wchar_t* folderName);

  // Worker thread: fetches `url` into m_strPackageFile, held to the size the
  // check announced, sending DOWNLOAD_PROGRESS reports as the bytes are
  // written. False at once, with nothing written, when the version folder's
  // disk has less room than that size. True when complete and, with trusted
  // keys, accepted as the signed release.
  bool DownloadFile(const std::wstring& url);
  // Closes every running process whose executable is the file `modulePath`
  // (relative paths are taken from the current directory), compared as full
  // paths with links resolved, on Windows without regard to letter case; a
  // program of the same name elsewhere is not touched. Each one's windows are
  // asked to close, it gets the grace period, then it is ended by force, again
  // once per poll interval while it still runs, up to the given number of
  // repetitions. 1 when at least one such process was found and every one
  // found has ended; 0 when none was found, the process list could not be
  // read, or a process would not end. The updater's own process is never
  // touched.
  static int CloseMainProgram(const wchar_t* modulePath, const ShutdownTiming& timing = {});

  // Lets a worker without a job end its loop at once; a job under way is
  // finished first. Wakes the worker.
  void StopRunning();
  // For tear-down: as StopRunning, and a download under way is cancelled.
  void RequestStop();

  // The waits, set before StartDownload. Defaults are the program's.
  void SetTransportTimeouts(std::uint32_t connectMs, std::uint32_t sendMs, std::uint32_t receiveMs);
  // All waits and limits of the exchanges at once (the package size and the
  // cancel flag are the worker's own and are kept).
  void SetTransportOptions(const service::TransportOptions& options);
  void SetShutdownTiming(const ShutdownTiming& timing) { m_shutdown = timing; }

  const std::wstring& PackageUrl() const { return m_strPackageUrl; }
  const std::wstring& PackageFile() const { return m_strPackageFile; }
  const std::wstring& DownloadDir() const { return m_strDownloadDir; }
  const std::wstring& NewVersion() const { return m_strNewVersion; }
  const std::string& Signature() const { return m_strSignature; }
  // The size the package is held to (after a delta gave way, the full one's).
  std::int64_t AnnouncedSize() const { return m_release.size; }
  // After a package was accepted under trusted keys: its signed release time.
  // Read by the dialog once the download was reported done.
  std::optional<std::int64_t> SignedReleaseTime() const { return m_nSignedReleaseTime; }
  // Why the last package was accepted or refused under trusted keys.
  signature::Verdict LastVerdict() const { return m_verdict; }
  // The verdict's word when the last package was refused under trusted
  // keys; empty without keys or when it was accepted.
  std::string RefusalReason() const {
    return m_trust.Required() && m_verdict != signature::Verdict::kAccepted ? signature::VerdictWord(m_verdict) : "";
  }

 private:
  // Wakes a worker waiting for a job; called after a flag has changed.
  void Wake();
  // Blocks, using no processor time, until a job is requested or the loop is
  // to end.
  void WaitForJob();
  // After a failed download step: removes what this run wrote for it and
  // cannot use, the package file and the folders PrepareDownloadDir made.
  void DiscardDownload();
  // Worker thread: whether the stored package, hashed as `digest`, is the
  // signed release; notes its release time when it is.
  bool AcceptPackage(signature::PackageDigest& digest);
  // Worker thread: fetches the package at `url` into m_strPackageFile, checked
  // as the trust requires.
  bool FetchPackage(const std::wstring& url);
  // Worker thread: copies the staged package into m_strPackageFile, every
  // byte written also given to `digest`, so that what is checked is the copy
  // in the program folder and never the user's file, which may change
  // meanwhile. False, with no copy left, when the staged file is no regular
  // file (a link is not followed), is not the announced size, or the copy
  // fails.
  bool CopyStagedPackage(signature::PackageDigest& digest);
  // Worker thread: the full package the reply offered in place of a delta
  // that does not fit, fetched and checked as any package; the delta's file
  // is noted as this run's. False when the reply offered none.
  bool FetchFullPackage();

  WindowHandle m_hNotifyWnd = WindowHandle::None;
  std::wstring m_strHost;
  std::wstring m_strSuffix;
  std::wstring m_strLocalVersion;
  std::wstring m_strPackageUrl;
  std::wstring m_strPackageFile;
  std::wstring m_strDownloadDir;
  std::wstring m_strNewVersion;
  std::atomic<bool> m_bRunning{false};
  std::atomic<bool> m_bDownloadRequest{false};
  std::atomic<bool> m_bCloseMainRequest{false};
  std::wstring m_strMainModule;

  // The package's check under trusted keys: the reply's signature and what
  // the check announced (set on the dialog's thread before the download),
  // and the outcome (set by the worker before it reports the download).
  signature::Trust m_trust;
  unsigned m_keepVersions = 0;  // SetKeepVersions
  std::wstring m_strChannel;     // SetRollout
  std::optional<unsigned> m_nBucket;
  std::wstring m_strFolderName;  // the download folder's name, from PrepareDownloadDir
  std::string m_strSignature;
  signature::AnnouncedRelease m_release;
  signature::Verdict m_verdict = signature::Verdict::kNoSignature;
  std::optional<std::int64_t> m_nSignedReleaseTime;

  // Beside the flags, only so that an idle worker can sleep until one of them
  // changes; the flags themselves are read and written without it.
  std::mutex m_wakeMutex;
  std::condition_variable m_wake;
  std::atomic<bool> m_bCancel{false};  // watched by a running download
  // Folders PrepareDownloadDir created in this run; filled on the dialog's
  // thread before the worker starts, emptied by a failed download.
  install::UnpackRecord m_preparedFolders;
  bool m_bPackageStored = false;  // this run's download stored the whole package
  service::TransportOptions m_transport;
  ShutdownTiming m_shutdown;
  std::unique_ptr<install::Installation> m_installation;  // from InstallFiles until committed or taken back
  install::PackageEntries m_unpacked;  // what UnpackPackage unpacked: all that InstallFiles installs
  std::vector<install::DeltaRemoval> m_removals;  // and what a delta's installation removes
  // A delta's removals, kept when the full package took its place.
  std::vector<install::DeltaRemoval> m_carriedRemovals;
  std::wstring m_strProgramDir;  // where a delta's base files are, from PrepareDownloadDir on
  service::ReplyExtras m_extras;  // what the check's reply carried beside UpdateInfo
  std::wstring m_strStagedSource;  // AdoptStagedRelease: the package to copy instead of fetching
};
