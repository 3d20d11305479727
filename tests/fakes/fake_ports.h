// Stand-ins for the configuration store, the folder lock, the worker object
// and whoever the run answers to, recording their calls in a Journal. The worker's thread is modelled by its states only: it
// is idle (waiting for a job) after StartDownload until it is told to stop, so
// a Join that would wait for ever is caught instead of hanging the test.
#pragma once

#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "config/zt_section.h"
#include "fakes/journal.h"
#include "ui/update_ports.h"

// Journals each call and serves sections from an in-memory map that tests can edit.
class FakeConfig : public ConfigPort {
 public:
  explicit FakeConfig(Journal& journal) : m_journal(journal) {}

  int Load(const std::wstring& path) override {
    m_journal.Add("config load " + JournalText(path));
    return loadResult;
  }
  // An unknown section returns 0 and leaves target untouched. A known one copies every key into
  // target and returns 1.
  int GetSection(const std::wstring& section, CZtSection& target) override {
    m_journal.Add("config section " + JournalText(section));
    const auto it = sections.find(section);
    if (it == sections.end()) return 0;
    for (const auto& [k, v] : it->second) target.Put(k, v);
    return 1;
  }
  int WriteValue(const std::wstring& section, const std::wstring& key, const std::wstring& value) override {
    m_journal.Add("config write " + JournalText(section) + " " + JournalText(key) + "=" +
                  JournalText(value));
    // A scripted 0 journals the attempt but stores nothing, so a later GetSection still sees the
    // old value.
    if (writeResult == 0) return 0;
    sections[section][key] = value;
    return writeResult;
  }

  int loadResult = 1;
  int writeResult = 1;
  // Default sections a run can read without any setup. Tests overwrite or erase entries to script
  // other cases.
  std::map<std::wstring, std::map<std::wstring, std::wstring>> sections{
      {L"SERVER", {{L"MSG_SERVER_HOST", L"127.0.0.1:8080"}, {L"MSG_SERVER_SUFFIX", L"/svc"}}},
      {L"VERSION", {{L"LOCAL_VERSION", L"1.0"}}},
      {L"ROLLOUT", {{L"BUCKET", L"42"}}},
  };

 private:
  Journal& m_journal;
};

// Each Take is journaled and returns the scripted result, whatever the folder.
class FakeFolderLock : public FolderLockPort {
 public:
  explicit FakeFolderLock(Journal& journal) : m_journal(journal) {}

  platform::FolderLockResult Take(const wchar_t* folder) override {
    m_journal.Add("lock " + JournalText(folder));
    return result;
  }

  platform::FolderLockResult result = platform::FolderLockResult::kTaken;

 private:
  Journal& m_journal;
};

// Script fields decide the answers and Observed fields record what the code under test did.
// `state` models the worker thread, and Join reads it.
class FakeWorker : public WorkerPort {
 public:
  explicit FakeWorker(Journal& journal) : m_journal(journal) {}

  void Setup(WindowHandle wnd, const std::wstring& host, const std::wstring& suffix,
             const std::wstring& localVersion) override {
    notifyWnd = wnd;
    m_journal.Add("setup " + JournalText(host) + " " + JournalText(suffix) + " " +
                  JournalText(localVersion));
  }
  // The trust is kept whole, and the journal records only the key count and the optional time.
  void SetTrust(const signature::Trust& t) override {
    trust = t;
    m_journal.Add("trust " + std::to_string(t.keys.size()) + " keys" +
                  (t.installedReleaseTime ? " since " + std::to_string(*t.installedReleaseTime) : ""));
  }
  void SetKeepVersions(unsigned versions) override { m_journal.Add("keep versions " + std::to_string(versions)); }
  void SetRollout(const std::wstring& channel, BucketSource bucket) override {
    rolloutChannel = channel;
    rolloutBucket = std::move(bucket);
  }
  // The bucket is asked for as the real check asks for it.
  void SetHttpsOnly(bool only) override { m_journal.Add(only ? "https only" : "https not only"); }
  // The bucket callback is asked here, at check time, not when SetRollout stores it. An unset
  // callback is journaled as "none".
  int CheckUpdate(UpdateInfo& info) override {
    const std::optional<unsigned> bucket = rolloutBucket ? rolloutBucket() : std::nullopt;
    m_journal.Add("rollout " + JournalText(rolloutChannel) + " " + (bucket ? std::to_string(*bucket) : "none"));
    m_journal.Add("check");
    // Every byte of the record is scanned, so a caller that does not zero it first is caught. Each
    // nonzero byte adds its own entry.
    for (const char* p = reinterpret_cast<const char*>(&info); p != reinterpret_cast<const char*>(&info + 1); ++p)
      if (*p != 0) m_journal.Add("check got a dirty record");
    // With no update the record is left as the caller gave it and 0 is returned.
    if (!hasUpdate) return 0;
    info.nPackageSize = packageSize;
    std::strcpy(info.szNewVersion, newVersion.c_str());
    std::strcpy(info.szPackageUrl, packageUrl.c_str());
    return 1;
  }
  bool CheckAnswered() override { return checkAnswered; }
  bool MainProgramRunning(const wchar_t* module) override {
    m_journal.Add("is running " + JournalText(module));
    return mainRunning;
  }
  bool SetPackageUrl(const wchar_t* url) override {
    m_journal.Add("url " + JournalText(url));
    return true;
  }
  bool PrepareDownloadDir(const wchar_t* folder) override {
    m_journal.Add("prepare " + JournalText(folder));
    return prepareResult;
  }
  bool PrepareStagingDir(const std::wstring& base, const wchar_t* folder) override {
    m_journal.Add("prepare staging " + JournalText(base) + " " + JournalText(folder));
    return prepareResult;
  }
  // The signature text is always "sig", so real verification of it cannot succeed. Tests script
  // the verdict through SignedReleaseTime and RefusalReason instead.
  void DescribePackage(std::wstring& file, std::int64_t& size, std::string& signatureText) override {
    file = stagedFile;
    size = packageSize;
    signatureText = "sig";
  }
  void DiscardPackage() override { m_journal.Add("discard package"); }
  // Only the first call moves the state to Downloading. A repeated call is journaled but leaves
  // the state, even after FinishDownload.
  bool StartDownload() override {
    m_journal.Add("start download");
    if (!started) state = State::Downloading;
    started = true;
    return true;
  }
  int UnpackPackage() override {
    m_journal.Add("unpack");
    return unpackResult;
  }
  // Entering ClosingMain means a later Join reports "join while busy" until FinishClosingMain is
  // called.
  void RequestCloseMain(const wchar_t* module) override {
    m_journal.Add("close main " + JournalText(module));
    state = State::ClosingMain;
  }
  int InstallFiles() override {
    m_journal.Add("install");
    return installResult;
  }
  int KeepSettings(const wchar_t* file) override {
    m_journal.Add("keep settings " + JournalText(file));
    return keepSettingsResult;
  }
  int CommitInstall() override {
    m_journal.Add("commit install");
    return commitResult;
  }
  int RollBackInstall() override {
    m_journal.Add("roll back install");
    return 0;
  }
  int RecoverInstall(const wchar_t* folder) override {
    m_journal.Add("recover " + JournalText(folder));
    return recoverResult;
  }
  std::optional<std::int64_t> SignedReleaseTime() override { return signedReleaseTime; }
  std::string RefusalReason() override { return refusal; }
  void StopRunning() override {
    m_journal.Add("stop running");
    stopRequested = true;
  }
  void Detach() override {
    m_journal.Add("detach");
    detached = true;
  }
  // The two checks are separate. For example, started, not detached, stop requested and still
  // Downloading journals only "join while busy"; without the stop request both lines appear.
  unsigned Join() override {
    m_journal.Add("join");
    if (started && !detached && !stopRequested && state != State::Ended) {
      // The real thread would never end: this Join would block for ever.
      m_journal.Add("join would block");
    }
    if (started && !detached && state != State::Idle && state != State::Ended)
      m_journal.Add("join while busy");
    joined = true;
    return 0;
  }

  // The worker's reports, as its thread would send them.
  void FinishDownload() { state = State::Idle; }
  // Ended is the only state in which a Join with no stop request and no detach is clean.
  void FinishClosingMain() { state = State::Ended; }

  // The order of a run: NotStarted, then Downloading from StartDownload, Idle from FinishDownload,
  // ClosingMain from RequestCloseMain, and Ended from FinishClosingMain.
  enum class State { NotStarted, Downloading, Idle, ClosingMain, Ended };

  // Script
  bool hasUpdate = true;
  bool checkAnswered = true;
  bool mainRunning = false;
  std::int64_t packageSize = 1000;
  std::string newVersion = "1.2.0";
  std::string packageUrl = "http://127.0.0.1:8080/pkg/pkg.zip";
  bool prepareResult = true;
  int unpackResult = 0;
  int installResult = 0;
  int keepSettingsResult = 0;
  int commitResult = 0;
  int recoverResult = 0;
  std::optional<std::int64_t> signedReleaseTime;
  std::string refusal;
  std::wstring stagedFile = L"/home/u/.cache/Norvane/staging/1.2.0/pkg.zip";

  // Observed
  WindowHandle notifyWnd = WindowHandle::None;
  std::wstring rolloutChannel;
  BucketSource rolloutBucket;
  signature::Trust trust;
  State state = State::NotStarted;
  bool started = false, detached = false, joined = false, stopRequested = false;

 private:
  Journal& m_journal;
};

// Records how the run ended and answers the pre-download question from its script.
class FakeRun : public RunPort {
 public:
  explicit FakeRun(Journal& journal) : m_journal(journal) {}

  // Each call is journaled, and a second call also journals "ended twice", so a run must report
  // its end exactly once.
  void Ended(const RunEnd& end) override {
    const RunOutcome outcome = end.outcome;
    m_journal.Add(std::string("ended ") + OutcomeWord(outcome) + " at " + end.step +
                  (end.detail.empty() ? "" : " " + end.detail) + (end.newVersion.empty() ? "" : " to " + end.newVersion));
    if (ended) m_journal.Add("ended twice");
    ended = outcome;
  }
  // The callback is called only when stopWhenMainRuns is set. When it reports the main program
  // running, that outcome wins over `stop`.
  std::optional<RunOutcome> StopBeforeDownload(const std::function<bool()>& mainProgramRunning) override {
    m_journal.Add("before download");
    if (stopWhenMainRuns && mainProgramRunning()) return *stopWhenMainRuns;
    return stop;
  }

  // Script
  std::optional<RunOutcome> stop;
  std::optional<RunOutcome> stopWhenMainRuns;
  // Observed
  std::optional<RunOutcome> ended;

 private:
  Journal& m_journal;
};

// The program folder's rights and the elevated installation. Stands in for the
// consent prompt, which no test can answer: RunElevated reports what is
// scripted (a declined prompt is kDeclined, the system's ERROR_CANCELLED).
class FakeElevation : public ElevationPort {
 public:
  // Journals each call and hands back scripted answers.
  explicit FakeElevation(Journal& journal) : m_journal(journal) {}

  bool ProgramFolderWritable(const wchar_t* folder) override {
    m_journal.Add("writable " + JournalText(folder));
    return writable;
  }
  // `base` is always filled in, even when the scripted answer is false.
  bool StagingBase(std::wstring& base) override {
    m_journal.Add("staging base");
    base = L"/home/u/.cache/Norvane";
    return canElevate;
  }
  platform::ElevationResult RunElevated(const std::vector<std::wstring>& args, WindowHandle owner,
                                        std::uint32_t& exitCode) override {
    // The check is journaled before the arguments, so a call with no owner window still goes on
    // and is recorded.
    if (owner == WindowHandle::None) m_journal.Add("elevate without an owner");
    std::string text;
    for (const auto& a : args) text += (text.empty() ? "" : " ") + JournalText(a);
    m_journal.Add("elevate " + text);
    arguments = args;
    exitCode = elevatedExitCode;
    return result;
  }

  // Goes through RunElevated so the journal and `arguments` look the same for both calls. The exit
  // code is dropped, and startResult is returned whatever `result` holds.
  bool StartElevated(const std::vector<std::wstring>& args, WindowHandle owner) override {
    std::uint32_t ignored = 0;
    RunElevated(args, owner, ignored);
    return startResult;
  }

  // Script
  bool startResult = true;
  bool writable = true;
  bool canElevate = true;
  platform::ElevationResult result = platform::ElevationResult::kExited;
  std::uint32_t elevatedExitCode = 0;
  // Observed
  std::vector<std::wstring> arguments;

 private:
  Journal& m_journal;
};
