// CWorkerRelay: a worker port that passes every call on to another one, as
// the base of the ports that only look at some calls on their way.
#pragma once

#include "ui/update_ports.h"

class CWorkerRelay : public WorkerPort {
 public:
  // The relay holds only a reference, so the wrapped worker must outlive it; copies of the relay
  // all forward to that same worker.
  explicit CWorkerRelay(WorkerPort& worker) : m_worker(worker) {}

  void Setup(WindowHandle notifyWnd, const std::wstring& host, const std::wstring& suffix,
             const std::wstring& localVersion) override {
    m_worker.Setup(notifyWnd, host, suffix, localVersion);
  }
  void SetTrust(const signature::Trust& trust) override { m_worker.SetTrust(trust); }
  void SetKeepVersions(unsigned versions) override { m_worker.SetKeepVersions(versions); }
  void SetRollout(const std::wstring& channel, BucketSource bucket) override {
    // The bucket source arrives by value and is moved on rather than copied again. The worker
    // calls it only when the check reaches the service.
    m_worker.SetRollout(channel, std::move(bucket));
  }
  void SetHttpsOnly(bool only) override { m_worker.SetHttpsOnly(only); }
  // The info filled in and the nonzero "update found" result come back from the wrapped worker
  // untouched. A derived port that reads them sees exactly what the worker reported.
  int CheckUpdate(UpdateInfo& info) override { return m_worker.CheckUpdate(info); }
  bool CheckAnswered() override { return m_worker.CheckAnswered(); }
  bool MainProgramRunning(const wchar_t* moduleName) override { return m_worker.MainProgramRunning(moduleName); }
  bool SetPackageUrl(const wchar_t* url) override { return m_worker.SetPackageUrl(url); }
  bool PrepareDownloadDir(const wchar_t* folderName) override { return m_worker.PrepareDownloadDir(folderName); }
  bool PrepareStagingDir(const std::wstring& base, const wchar_t* folderName) override {
    return m_worker.PrepareStagingDir(base, folderName);
  }
  void DescribePackage(std::wstring& file, std::int64_t& size, std::string& signatureText) override {
    m_worker.DescribePackage(file, size, signatureText);
  }
  void DiscardPackage() override { m_worker.DiscardPackage(); }
  bool StartDownload() override { return m_worker.StartDownload(); }
  int UnpackPackage() override { return m_worker.UnpackPackage(); }
  void RequestCloseMain(const wchar_t* moduleName) override { m_worker.RequestCloseMain(moduleName); }
  int InstallFiles() override { return m_worker.InstallFiles(); }
  int KeepSettings(const wchar_t* file) override { return m_worker.KeepSettings(file); }
  int CommitInstall() override { return m_worker.CommitInstall(); }
  int RollBackInstall() override { return m_worker.RollBackInstall(); }
  int RecoverInstall(const wchar_t* folderName) override { return m_worker.RecoverInstall(folderName); }
  std::string RefusalReason() override { return m_worker.RefusalReason(); }
  std::optional<std::int64_t> SignedReleaseTime() override { return m_worker.SignedReleaseTime(); }
  void StopRunning() override { m_worker.StopRunning(); }
  // Forwarded without any note of its own. A port that must know the thread was released, as
  // CWorkerWatch does, overrides this call.
  void Detach() override { m_worker.Detach(); }
  unsigned Join() override { return m_worker.Join(); }

 private:
  // Being a reference, this member makes the relay impossible to copy-assign or re-point after
  // construction.
  WorkerPort& m_worker;
};
