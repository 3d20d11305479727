#include "worker/download_update.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "install/extract.h"
#include "install/install_files.h"
#include "install/entry_names.h"
#include "install/installation.h"
#include "install/patch/apply_delta.h"
#include "install/prune_downloads.h"
#include "install/recovery.h"
#include "messages/dialog_messages.h"
#include "platform/archive_file.h"
#include "platform/files.h"
#include "platform/run_log.h"
#include "platform/text.h"
#include "service/check_update.h"
#include "service/rollout.h"

static_assert(sizeof(std::atomic<bool>) == 1 && std::atomic<bool>::is_always_lock_free,
              "the request flags are single-byte atomics");

namespace {

// The package's file name within a URL: the last segment of its path.
std::wstring FileNameOf(const std::wstring& url) {
  // The query and the fragment are not part of the path; the query is sent
  // with the request, and "?" has no place in a file name.
  const std::wstring noQuery = url.substr(0, url.find_first_of(L"?#"));
  // The path begins after the scheme's "//" and the authority; a text without
  // a scheme is all path.
  size_t pathStart = 0;
  if (const size_t scheme = noQuery.find(L"://"); scheme != std::wstring::npos) {
    pathStart = noQuery.find(L'/', scheme + 3);
    if (pathStart == std::wstring::npos) return {};
  }
  const size_t last = noQuery.find_last_of(L"/\\");
  std::wstring name = last == std::wstring::npos || last < pathStart ? noQuery.substr(pathStart) : noQuery.substr(last + 1);
  // Either would name a folder, never a file inside the version folder.
  if (name == L"." || name == L"..") name.clear();
  return name;
}

// Where the platform's own path `path` parts into its folder and its last
// name (Windows takes "/" as a separator too); npos for a bare name.
std::size_t LastSeparator(const std::wstring& path) {
  return path.find_last_of(platform::kPathSeparator == L'/' ? L"/" : L"/\\");
}

}  // namespace

CDownloadUpdate::CDownloadUpdate() { m_transport.cancel = &m_bCancel; }

CDownloadUpdate::~CDownloadUpdate() {
  // The thread reads the strings; it must have ended before they go.
  if (m_bStarted && !m_bDetached) {
    RequestStop();
    Join();
  }
}

void CDownloadUpdate::Setup(WindowHandle notifyWnd, const std::wstring& host, const std::wstring& suffix,
                            const std::wstring& localVersion) {
  m_hNotifyWnd = notifyWnd;
  m_strHost = host;
  m_strSuffix = suffix;
  m_strLocalVersion = localVersion;
}

int CDownloadUpdate::CheckUpdate(UpdateInfo& info) {
  service::TransportOptions options = m_transport;
  options.cancel = nullptr;
  // This updater applies patches: the service may answer with a delta that
  // holds them.
  options.checkHeaders.push_back(L"X-Updater-Patches: zstd");
  for (std::wstring& header : service::RolloutHeaders(m_strChannel, m_nBucket))
    options.checkHeaders.push_back(std::move(header));
  m_extras = {};
  const int result =
      service::CheckUpdate(m_strHost, m_strSuffix, m_strLocalVersion, info, m_strNewVersion, m_extras, options);
  m_strSignature = m_extras.signature;
  m_release.version.assign(info.szNewVersion, strnlen(info.szNewVersion, sizeof info.szNewVersion));
  // The download is held to this size, as the folder name is to the version.
  m_release.size = info.nPackageSize;
  // A delta names its base as the check names the installed version.
  m_release.installed = platform::WideToAnsi(m_strLocalVersion);
  return result;
}

int CDownloadUpdate::AdoptStagedRelease(const std::wstring& package, const std::wstring& version, std::int64_t size,
                                        const std::string& signatureText, UpdateInfo& info) {
  m_extras = {};
  m_strStagedSource.clear();
  if (!m_trust.Required()) {
    platform::LogEvent("staged", "refused", "reason=no-key");
    return 0;
  }
  const std::size_t separator = LastSeparator(package);
  const std::string name = platform::WideToAnsi(separator == std::wstring::npos ? package : package.substr(separator + 1));
  const std::string newVersion = platform::WideToAnsi(version);
  if (separator == std::wstring::npos || name.empty() || name.size() >= sizeof info.szPackageUrl ||
      newVersion.empty() || newVersion.size() >= sizeof info.szNewVersion || size < 0) {
    platform::LogEvent("staged", "refused", "reason=arguments");
    return 0;
  }
  std::memcpy(info.szNewVersion, newVersion.c_str(), newVersion.size() + 1);
  std::memcpy(info.szPackageUrl, name.c_str(), name.size() + 1);
  info.nPackageSize = size;
  m_strNewVersion = version;
  m_strSignature = signatureText;
  m_release.version = newVersion;
  m_release.size = size;
  m_release.installed = platform::WideToAnsi(m_strLocalVersion);
  m_extras.answered = true;
  m_strStagedSource = package;
  platform::LogEvent("staged", "adopted", "file=" + name + " new=" + newVersion + " size=" + std::to_string(size));
  return 1;
}

bool CDownloadUpdate::SetPackageUrl(const wchar_t* url) {
  m_strPackageUrl = url != nullptr ? url : L"";
  m_strPackageFile = FileNameOf(m_strPackageUrl);
  // The name a signature's "file:" claim must match, in the reply's bytes.
  m_release.file = platform::WideToAnsi(m_strPackageFile);
  return true;
}

bool CDownloadUpdate::PrepareDownloadDir(const wchar_t* folderName) {
  // A delta's base files are looked for here, also by the worker thread.
  if (!platform::GetCurrentFolder(m_strProgramDir)) return false;
  m_strFolderName = folderName != nullptr ? folderName : L"";
  // The levels this run makes are noted, so that a failed download can take
  // them away again.
  return install::PrepareDownloadDir(folderName, m_strNewVersion, m_strPackageFile, m_strDownloadDir,
                                     &m_preparedFolders);
}

bool CDownloadUpdate::PrepareStagingDir(const std::wstring& base, const wchar_t* folderName) {
  // The delta's base files are still the program folder's.
  if (!platform::GetCurrentFolder(m_strProgramDir)) return false;
  m_strFolderName = folderName != nullptr ? folderName : L"";
  return install::PrepareDownloadDirIn(base, folderName, m_strNewVersion, m_strPackageFile, m_strDownloadDir,
                                       &m_preparedFolders);
}

void CDownloadUpdate::DiscardPackage() {
  const std::size_t separator = LastSeparator(m_strPackageFile);
  if (separator == std::wstring::npos || m_strPackageFile.substr(0, separator) != m_strDownloadDir) return;
  if (platform::LookBelow(m_strDownloadDir, m_strPackageFile.substr(separator + 1)) == platform::EntryKind::kFile)
    platform::RemoveFile(m_strPackageFile);
  platform::RemoveFolder(m_strDownloadDir);
}

bool CDownloadUpdate::StartDownload() {
  m_bRunning = true;
  m_bDownloadRequest = true;
  Wake();  // a loop that is still running takes the new request
  Start(0);
  return true;
}

int CDownloadUpdate::UnpackPackage() {
  install::DeltaTarget delta{m_strProgramDir, {}};
  const int result = install::UnzipToFolder(m_strPackageFile, m_strDownloadDir, &m_unpacked, &delta);
  m_removals = std::move(delta.removals);
  if (result == 0) m_removals.insert(m_removals.end(), m_carriedRemovals.begin(), m_carriedRemovals.end());
  // The package, listed last when it lies in the version folder, is then left
  // there: the download folder is tidied, so a copy in the program folder
  // would be the only one never removed.
  if (result == 0 && m_keepVersions > 0 && !m_unpacked.empty() && !m_unpacked.back().isFolder &&
      m_strDownloadDir + platform::kPathSeparator + m_unpacked.back().path == m_strPackageFile)
    m_unpacked.pop_back();
  return result;
}

void CDownloadUpdate::RequestCloseMain(const wchar_t* moduleName) {
  m_strMainModule = moduleName != nullptr ? moduleName : L"";
  // The program folder is the current directory now; the worker must not
  // depend on what it is when the job runs.
  if (std::wstring full; platform::ResolvePath(m_strMainModule, full)) m_strMainModule = full;
  m_bCloseMainRequest = true;
  Wake();
}

int CDownloadUpdate::InstallFiles() {
  std::wstring current;
  // Without an unpacking there is nothing of the package's to install, and
  // no version to record.
  if (m_installation || m_unpacked.empty() || !platform::GetCurrentFolder(current)) return install::COPY_FAILED;
  m_installation = std::make_unique<install::Installation>();
  return m_installation->Install(current, m_strDownloadDir, m_unpacked, m_removals);
}

int CDownloadUpdate::KeepSettings(const wchar_t* file) {
  return m_installation ? m_installation->KeepSettings(file != nullptr ? file : L"") : install::COPY_FAILED;
}

int CDownloadUpdate::CommitInstall() {
  const int result = m_installation ? m_installation->Commit() : install::COPY_FAILED;
  // The installation stays whatever the tidying leaves behind.
  if (result == 0 && m_keepVersions > 0)
    install::PruneDownloads(m_strProgramDir, m_strFolderName, m_strNewVersion, m_keepVersions);
  return result;
}

int CDownloadUpdate::RollBackInstall() { return m_installation ? m_installation->RollBack() : 0; }

int CDownloadUpdate::RecoverInstall(const wchar_t* folderName) {
  return install::RecoverInstall(folderName != nullptr ? folderName : L"");
}

bool CDownloadUpdate::DownloadFile(const std::wstring& url) {
  if (!FetchPackage(url)) return false;
  // A delta is made for the installed version's very files. One that does
  // not fit this installation (a base file changed or missing) is never
  // applied: the full package takes its place, in the same run and without
  // asking again, when the reply offered one.
  install::DeltaManifest manifest;
  const int delta = install::CheckDeltaPackage(m_strPackageFile, m_strProgramDir, &manifest);
  if (delta != install::kDeltaOk)
    platform::LogEvent("delta", delta == install::kDeltaOtherBase ? "other-base" : "unreadable");
  switch (delta) {
    case install::kDeltaOk:
      return true;
    case install::kDeltaOtherBase:
      // The full package removes nothing; the signed delta's removals still
      // say which of the old version's files 1.1 no longer has, and each goes
      // only where it is still the old version's very file.
      m_carriedRemovals = std::move(manifest.removed);
      return FetchFullPackage();
    default:
      // Unreadable: the unpacking says so, unless the full package can stand in.
      return m_extras.fullUrl.empty() || FetchFullPackage();
  }
}

bool CDownloadUpdate::FetchFullPackage() {
  const std::wstring url = platform::AnsiToWide(m_extras.fullUrl);
  const std::wstring name = FileNameOf(url);
  const std::wstring delta = m_strPackageFile;
  // The full package must not take the delta's own place.
  const std::wstring full = m_strDownloadDir + platform::kPathSeparator + name;
  if (m_extras.fullUrl.empty() || name.empty() || !install::IsSingleName(name) ||
      install::FoldCase(full) == install::FoldCase(delta))
    return false;
  // The delta stays this run's: a failed download takes it away too.
  m_preparedFolders.FileCreated(delta);
  m_strPackageUrl = url;
  m_strPackageFile = full;
  m_release.file = platform::WideToAnsi(name);
  m_release.size = m_extras.fullSize;
  m_strSignature = m_extras.fullSignature;
  m_extras.fullUrl.clear();  // one way back, taken once
  return FetchPackage(url) && install::CheckDeltaPackage(m_strPackageFile, m_strProgramDir) != install::kDeltaOtherBase;
}

bool CDownloadUpdate::FetchPackage(const std::wstring& url) {
  m_bPackageStored = false;
  // A package that cannot fit is not begun: a disk filled to the last byte
  // troubles more than the update.
  std::uint64_t room = 0;
  if (m_release.size > 0 && platform::FreeDiskSpace(m_strDownloadDir, room) &&
      room < static_cast<std::uint64_t>(m_release.size)) {
    platform::LogEvent("fetch", "no-room", "need=" + std::to_string(m_release.size) + " free=" + std::to_string(room));
    return false;
  }
  const auto report = [this](std::uint32_t bytes) {
    platform::SendWindowMessage(m_hNotifyWnd, WM_DOWNLOAD_STATUS, DOWNLOAD_PROGRESS, static_cast<std::intptr_t>(bytes));
  };
  m_nSignedReleaseTime.reset();
  if (!m_strStagedSource.empty()) {
    signature::PackageDigest digest;
    m_bPackageStored = CopyStagedPackage(digest);
    return m_bPackageStored && AcceptPackage(digest);
  }
  service::TransportOptions options = m_transport;
  options.packageSize = m_release.size;
  if (!m_trust.Required()) {
    m_bPackageStored = service::DownloadFile(url, m_strPackageFile, report, options);
    return m_bPackageStored;
  }
  // Hashed as it is stored, so the package is never read a second time.
  signature::PackageDigest digest;
  const auto observe = [&digest](const void* data, std::size_t size) { digest.Update(data, size); };
  m_bPackageStored = service::DownloadFile(url, m_strPackageFile, report, options, observe);
  return m_bPackageStored && AcceptPackage(digest);
}

bool CDownloadUpdate::CopyStagedPackage(signature::PackageDigest& digest) {
  const std::size_t separator = LastSeparator(m_strStagedSource);
  // A link in the staging folder would have the elevated process read what
  // it points at.
  if (separator == std::wstring::npos ||
      platform::LookBelow(m_strStagedSource.substr(0, separator), m_strStagedSource.substr(separator + 1)) !=
          platform::EntryKind::kFile) {
    platform::LogEvent("staged", "refused", "reason=not-a-file");
    return false;
  }
  platform::ArchiveFile source;
  if (!source.Open(m_strStagedSource) || (m_release.size > 0 && source.Size() != static_cast<std::uint64_t>(m_release.size))) {
    platform::LogEvent("staged", "refused", "reason=size");
    return false;
  }
  platform::OutputFile target;
  if (!target.CreateAnew(m_strPackageFile, platform::kAttrNormal, 0644)) return false;
  std::vector<unsigned char> buffer(1 << 20);
  std::uint64_t copied = 0;
  bool ok = true;
  // Read up to the size seen at the start: bytes added later are no part of
  // it, and a file cut meanwhile ends the copy short, which the size check
  // of the signature's verdict refuses.
  while (ok && copied < source.Size() && !m_bCancel) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), source.Size() - copied));
    const std::int64_t got = source.ReadAt(copied, buffer.data(), want);
    if (got <= 0) break;
    ok = target.Write(buffer.data(), static_cast<std::size_t>(got));
    // What is hashed is exactly what was written to the copy.
    if (ok) digest.Update(buffer.data(), static_cast<std::size_t>(got));
    copied += static_cast<std::uint64_t>(got);
    platform::SendWindowMessage(m_hNotifyWnd, WM_DOWNLOAD_STATUS, DOWNLOAD_PROGRESS, static_cast<std::intptr_t>(got));
  }
  ok = ok && !m_bCancel && target.Flush() && target.Close();
  if (!ok) {
    target.Close();
    platform::RemoveFile(m_strPackageFile);
    return false;
  }
  platform::LogEvent("staged", "copied", "bytes=" + std::to_string(copied));
  return true;
}

void CDownloadUpdate::DiscardDownload() {
  // A package stored whole and then refused (by its signature, say) is this
  // run's too; a download that failed has taken its partial file away itself.
  // It goes with the folders, through the same checks against links.
  if (m_bPackageStored) m_preparedFolders.FileCreated(m_strPackageFile);
  m_bPackageStored = false;
  // Only empty folders go; one that holds anything else stays.
  m_preparedFolders.RemoveAll();
}

bool CDownloadUpdate::AcceptPackage(signature::PackageDigest& digest) {
  std::int64_t releaseTime = 0;
  m_verdict = signature::VerifyPackage(m_trust, m_release, digest.Final(), digest.Length(), m_strSignature, releaseTime);
  platform::LogEvent("verify", signature::VerdictWord(m_verdict),
                     "file=" + m_release.file + " bytes=" + std::to_string(digest.Length()));
  if (m_verdict != signature::Verdict::kAccepted) return false;
  m_nSignedReleaseTime = releaseTime;
  return true;
}

std::uint32_t CDownloadUpdate::Run() {
  for (;;) {
    if (m_bDownloadRequest) {
      const bool done = DownloadFile(m_strPackageUrl);
      // Every way the download step can fail passes here.
      if (done)
        m_preparedFolders.Keep();
      else
        DiscardDownload();
      platform::SendWindowMessage(m_hNotifyWnd, WM_DOWNLOAD_STATUS, done ? DOWNLOAD_DONE : DOWNLOAD_FAILED, 0);
      m_bDownloadRequest = false;
    }
    if (m_bCloseMainRequest) {
      const int closed = CloseMainProgram(m_strMainModule.c_str(), m_shutdown);
      platform::LogEvent("close-main", closed != 0 ? "ended" : "none-or-still-running");
      m_bCloseMainRequest = false;
      platform::SendWindowMessage(m_hNotifyWnd, WM_MAIN_CLOSED, 0, 0);
      m_bRunning = false;
      return 0;
    }
    if (!m_bRunning) return 0;
    WaitForJob();
  }
}

void CDownloadUpdate::StopRunning() {
  m_bRunning = false;
  Wake();
}

void CDownloadUpdate::RequestStop() {
  m_bCancel = true;
  StopRunning();
}

void CDownloadUpdate::SetTransportTimeouts(std::uint32_t connectMs, std::uint32_t sendMs, std::uint32_t receiveMs) {
  m_transport.connectTimeoutMs = connectMs;
  m_transport.sendTimeoutMs = sendMs;
  m_transport.receiveTimeoutMs = receiveMs;
}

void CDownloadUpdate::SetTransportOptions(const service::TransportOptions& options) {
  const std::atomic<bool>* cancel = m_transport.cancel;
  m_transport = options;
  m_transport.cancel = cancel;
}

void CDownloadUpdate::Wake() {
  // Taking the lock orders the flag's change before a waiter's check of it, so
  // the notification cannot fall between that check and the wait.
  { std::lock_guard lock(m_wakeMutex); }
  m_wake.notify_all();
}

void CDownloadUpdate::WaitForJob() {
  std::unique_lock lock(m_wakeMutex);
  m_wake.wait(lock, [this] { return m_bDownloadRequest || m_bCloseMainRequest || !m_bRunning; });
}
