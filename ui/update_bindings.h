// Binds the dialog's ports to the real configuration store and worker object.
#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "config/zt_config.h"
#include "messages/dialog_messages.h"
#include "platform/elevation.h"
#include "platform/files.h"
#include "platform/folder_access.h"
#include "platform/folder_lock.h"
#include "platform/run_log.h"
#include "platform/staging.h"
#include "platform/thread.h"
#include "ui/update_ports.h"
#include "worker/download_update.h"

class CConfigBinding final : public ConfigPort {
 public:
  int Load(const std::wstring& path) override { return m_config.Load(path); }
  int GetSection(const std::wstring& section, CZtSection& target) override {
    return m_config.GetSection(section, target);
  }
  int WriteValue(const std::wstring& section, const std::wstring& key, const std::wstring& value) override {
    return m_config.WriteValue(section, key, value);
  }

 private:
  CZtConfig m_config;
};

// The lock of a folder in the current directory (the program folder), held
// while the binding lives; a process that ends without destroying it (a
// forced close, a kill) loses it with its end.
class CFolderLockBinding final : public FolderLockPort {
 public:
  platform::FolderLockResult Take(const wchar_t* folderName) override {
    m_result = m_lock.Take(L".", folderName);
    return m_result;
  }

  // Whether the run found another updater holding the folder.
  bool FoundBusy() const { return m_result == platform::FolderLockResult::kBusy; }

 private:
  platform::FolderLock m_lock;
  platform::FolderLockResult m_result = platform::FolderLockResult::kUnavailable;
};

// Owns the worker object on the heap, so that a thread abandoned by a forced
// close can outlive the dialog. Destroying the binding while that thread still
// runs tells it to stop (cancelling a download) and parks the object for the
// rest of the process instead of freeing it; tear-down never waits for it.
class CWorkerBinding final : public WorkerPort {
 public:
  CWorkerBinding() : m_worker(std::make_unique<CDownloadUpdate>()) {}
  CWorkerBinding(const CWorkerBinding&) = delete;
  CWorkerBinding& operator=(const CWorkerBinding&) = delete;
  ~CWorkerBinding() override {
    if (!m_worker->IsRunning()) return;
    m_worker->RequestStop();
    m_worker->Detach();
    Parked& parked = ParkedWorkers();
    std::lock_guard lock(parked.mutex);
    parked.workers.push_back(std::move(m_worker));
  }

  // The worker itself, for its timing settings.
  CDownloadUpdate& Worker() { return *m_worker; }

  void Setup(WindowHandle notifyWnd, const std::wstring& host, const std::wstring& suffix,
             const std::wstring& localVersion) override {
    m_worker->Setup(notifyWnd, host, suffix, localVersion);
  }
  void SetTrust(const signature::Trust& trust) override { m_worker->SetTrust(trust); }
  void SetKeepVersions(unsigned versions) override { m_worker->SetKeepVersions(versions); }
  void SetRollout(const std::wstring& channel, BucketSource bucket) override {
    m_strChannel = channel;
    m_bucket = std::move(bucket);
  }
  void SetHttpsOnly(bool only) override { m_worker->SetHttpsOnly(only); }
  int CheckUpdate(UpdateInfo& info) override {
    m_worker->SetRollout(m_strChannel, m_bucket ? m_bucket() : std::nullopt);
    return m_worker->CheckUpdate(info);
  }
  bool CheckAnswered() override { return m_worker->CheckAnswered(); }
  bool MainProgramRunning(const wchar_t* moduleName) override { return CDownloadUpdate::MainProgramRunning(moduleName); }
  bool SetPackageUrl(const wchar_t* url) override { return m_worker->SetPackageUrl(url); }
  bool PrepareDownloadDir(const wchar_t* folderName) override { return m_worker->PrepareDownloadDir(folderName); }
  bool PrepareStagingDir(const std::wstring& base, const wchar_t* folderName) override {
    return m_worker->PrepareStagingDir(base, folderName);
  }
  void DescribePackage(std::wstring& file, std::int64_t& size, std::string& signatureText) override {
    file = m_worker->PackageFile();
    size = m_worker->AnnouncedSize();
    signatureText = m_worker->Signature();
  }
  void DiscardPackage() override { m_worker->DiscardPackage(); }
  bool StartDownload() override { return m_worker->StartDownload(); }
  int UnpackPackage() override { return m_worker->UnpackPackage(); }
  void RequestCloseMain(const wchar_t* moduleName) override { m_worker->RequestCloseMain(moduleName); }
  int InstallFiles() override { return m_worker->InstallFiles(); }
  int KeepSettings(const wchar_t* file) override { return m_worker->KeepSettings(file); }
  int CommitInstall() override { return m_worker->CommitInstall(); }
  int RollBackInstall() override { return m_worker->RollBackInstall(); }
  int RecoverInstall(const wchar_t* folderName) override { return m_worker->RecoverInstall(folderName); }
  std::string RefusalReason() override { return m_worker->RefusalReason(); }
  std::optional<std::int64_t> SignedReleaseTime() override { return m_worker->SignedReleaseTime(); }
  void StopRunning() override { m_worker->StopRunning(); }
  void Detach() override { m_worker->Detach(); }
  unsigned Join() override { return m_worker->Join(); }

 private:
  struct Parked {
    std::mutex mutex;
    std::vector<std::unique_ptr<CDownloadUpdate>> workers;
  };
  // Never destroyed: the threads of these objects may still be running while
  // the process exits. Reachable from here, they are not counted as leaks.
  static Parked& ParkedWorkers() {
    static Parked* parked = new Parked;
    return *parked;
  }

  std::unique_ptr<CDownloadUpdate> m_worker;
  std::wstring m_strChannel;
  BucketSource m_bucket;
};

// The program folder's rights and the elevated installation, through the
// platform. Only the updater that lies in the program folder elevates: the
// elevated instance works in its own executable's folder.
class CElevationBinding final : public ElevationPort {
 public:
  bool ProgramFolderWritable(const wchar_t* folderName) override {
    std::wstring current;
    if (!platform::GetCurrentFolder(current) || !platform::FolderWritable(current)) return false;
    const std::wstring folder = folderName != nullptr ? folderName : L"";
    return platform::LookBelow(current, folder) != platform::EntryKind::kFolder ||
           platform::FolderWritable(current + platform::kPathSeparator + folder);
  }
  bool StagingBase(std::wstring& base) override {
    base.clear();
    if (!platform::ElevationAvailable()) return false;
    std::wstring own;
    std::wstring current;
    std::wstring ownResolved;
    std::wstring currentResolved;
    if (!platform::OwnProgramFolder(own) || !platform::GetCurrentFolder(current) ||
        !platform::ResolvePath(own, ownResolved) || !platform::ResolvePath(current, currentResolved) ||
        !platform::SamePath(ownResolved, currentResolved)) {
      platform::LogEvent("elevate", "unavailable", "reason=updater-outside-program-folder");
      return false;
    }
    return platform::UserStagingBase(base);
  }
  platform::ElevationResult RunElevated(const std::vector<std::wstring>& arguments, WindowHandle owner,
                                        std::uint32_t& exitCode) override {
    std::wstring current;
    platform::GetCurrentFolder(current);
    return platform::RunSelfElevated(arguments, current, owner, exitCode);
  }
  bool StartElevated(const std::vector<std::wstring>& arguments, WindowHandle owner) override {
    // Owned by the thread, which may outlive this object after a forced close.
    auto* job = new ElevationJob{arguments, {}, owner};
    platform::GetCurrentFolder(job->folder);
    std::uint32_t id = 0;
    const platform::ThreadHandle thread = platform::StartThread(&RunJob, job, id);
    if (thread == platform::ThreadHandle::None) {
      delete job;
      return false;
    }
    platform::ReleaseThread(thread);
    return true;
  }

 private:
  struct ElevationJob {
    std::vector<std::wstring> arguments;
    std::wstring folder;
    WindowHandle owner;
  };
  static std::uint32_t RunJob(void* argument) {
    auto* job = static_cast<ElevationJob*>(argument);
    std::uint32_t code = 0;
    const platform::ElevationResult result = platform::RunSelfElevated(job->arguments, job->folder, job->owner, code);
    platform::SendWindowMessage(job->owner, WM_ELEVATED_DONE, static_cast<std::uintptr_t>(result),
                                static_cast<std::intptr_t>(code));
    delete job;
    return 0;
  }
};

// The elevated instance's view of the same: it installs in the program folder
// or nowhere, and never stages or elevates again.
class CInstallHereBinding final : public ElevationPort {
 public:
  bool ProgramFolderWritable(const wchar_t* folderName) override { return m_here.ProgramFolderWritable(folderName); }
  bool StagingBase(std::wstring& base) override {
    base.clear();
    return false;
  }
  platform::ElevationResult RunElevated(const std::vector<std::wstring>&, WindowHandle, std::uint32_t& exitCode) override {
    exitCode = 0;
    return platform::ElevationResult::kFailed;
  }
  bool StartElevated(const std::vector<std::wstring>&, WindowHandle) override { return false; }

 private:
  CElevationBinding m_here;
};
