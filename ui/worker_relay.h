// CWorkerRelay: a worker port that passes every call on to another one, as
// the base of the ports that only look at some calls on their way.
#pragma once

#include "ui/update_ports.h"

class CWorkerRelay : public WorkerPort {
 public:
  explicit CWorkerRelay(WorkerPort& worker) : m_worker(worker) {}

  void Setup(WindowHandle notifyWnd, const std::wstring& host, const std::wstring& suffix,
             const std::wstring& localVersion) override {
    m_worker.Setup(notifyWnd, host, suffix, localVersion);
  }
  void SetTrust(const signature::Trust& trust) override { m_worker.SetTrust(trust); }
  void SetKeepVersions(unsigned versions) override { m_worker.SetKeepVersions(versions); }
  void SetHttpsOnly(bool only) override { m_worker.SetHttpsOnly(only); }
  int CheckUpdate(UpdateInfo& info) override { return m_worker.CheckUpdate(info); }
  bool SetPackageUrl(const wchar_t* url) override { return m_worker.SetPackageUrl(url); }
  bool PrepareDownloadDir(const wchar_t* folderName) override { return m_worker.PrepareDownloadDir(folderName); }
  bool StartDownload() override { return m_worker.StartDownload(); }
  int UnpackPackage() override { return m_worker.UnpackPackage(); }
  void RequestCloseMain(const wchar_t* moduleName) override { m_worker.RequestCloseMain(moduleName); }
  int InstallFiles() override { return m_worker.InstallFiles(); }
  int KeepSettings(const wchar_t* file) override { return m_worker.KeepSettings(file); }
  int CommitInstall() override { return m_worker.CommitInstall(); }
  int RollBackInstall() override { return m_worker.RollBackInstall(); }
  int RecoverInstall(const wchar_t* folderName) override { return m_worker.RecoverInstall(folderName); }
  std::optional<std::int64_t> SignedReleaseTime() override { return m_worker.SignedReleaseTime(); }
  void StopRunning() override { m_worker.StopRunning(); }
  void Detach() override { m_worker.Detach(); }
  unsigned Join() override { return m_worker.Join(); }

 private:
  WorkerPort& m_worker;
};
