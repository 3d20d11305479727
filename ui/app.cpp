#include "ui/app.h"

#include <cstdio>
#include <optional>
#include <cstdlib>
#include <string>

#include "platform/console.h"
#include "platform/gui.h"
#include "platform/run_log.h"
#include "platform/text.h"
#include "res/dialogs.h"
#include "ui/dialog_run.h"
#include "ui/dlg_hint.h"
#include "ui/main_dlg.h"
#include "ui/outcome_report.h"
#include "ui/run_mode.h"
#include "ui/staged_worker.h"
#include "ui/unattended_host.h"
#include "ui/update_bindings.h"
#include "ui/worker_factory.h"
#include "ui/worker_watch.h"

namespace {

const wchar_t kDownloadFolder[] = L"download";

void RunHintDialog(platform::DialogWindow& owner) {
  platform::ModalDialog dialog(owner, res::HintDialog());
  CDlgHint hint(dialog);
  dialog.Run([&hint](unsigned m, std::uintptr_t w, std::intptr_t l, std::intptr_t& r) {
    return hint.ProcessWindowMessage(m, w, l, r);
  });
}

void LogEnd(const std::optional<RunEnd>& end, int code) {
  platform::LogEvent("end", end ? OutcomeWord(end->outcome) : "none", "code=" + std::to_string(code));
}

// The end of a run of the dialog's logic: its report, when asked for, and
// the log's last line. The elevated step reports nothing: the user's own
// updater, which started it, reports the outcome it shows. A worker that may
// still run could be writing what the report reads.
void FinishRun(ConfigPort& config, const std::optional<RunEnd>& end, RunMode mode, const CWorkerWatch& worker,
               int code) {
  if (!worker.Abandoned() && mode != RunMode::kInstallStaged) ReportRunEnd(config, end, mode);
  LogEnd(end, code);
}

// The user forced the close while the worker was busy: its thread may still
// run and use the worker object and the process's globals. Nothing of that
// may be torn down under it, so the process ends here, without destructors,
// as a process whose last window closed would.
void EndIfAbandoned(const CWorkerWatch& worker, int code) {
  if (!worker.Abandoned()) return;
  std::fflush(nullptr);
  std::_Exit(code);
}

int RunDialog() {
  if (!platform::InitWindowSystem()) {
    platform::LogEvent("window", "no-display");
    return 0;
  }
  CConfigBinding config;
  // Held to the end of the run, whichever way it ends.
  CFolderLockBinding folderLock;
  const std::unique_ptr<WorkerPort> worker = MakeWorker();
  CWorkerWatch watchedWorker(*worker);
  CDialogRun run;
  CElevationBinding elevation;
  platform::DialogWindow window(res::MainDialog(), RunHintDialog);
  CMainDlg dlg(window, config, watchedWorker, folderLock, run, elevation);

  // The dialog's initialisation (with the folder lock, the recovery, the
  // configuration load and their boxes, owned by the still hidden window)
  // runs inside Create. A dialog that ends there ends the run with 0, but for
  // a second updater in the folder, which ends with 2.
  if (!window.Create([&dlg](unsigned m, std::uintptr_t w, std::intptr_t l, std::intptr_t& r) {
        return dlg.ProcessWindowMessage(m, w, l, r);
      })) {
    const int code = folderLock.FoundBusy() ? 2 : 0;
    FinishRun(config, run.End(), RunMode::kDialog, watchedWorker, code);
    return code;
  }
  window.Show();
  const int code = platform::RunMessageLoop();
  FinishRun(config, run.End(), RunMode::kDialog, watchedWorker, code);
  EndIfAbandoned(watchedWorker, code);
  return code;
}

// The same dialog's logic, with nobody to ask and nothing on screen. A run
// without anyone to answer a consent prompt never elevates: a program folder
// it cannot write ends it before the download.
int RunUnattended(const RunRequest& request, WorkerPort& worker) {
  CConfigBinding config;
  CFolderLockBinding folderLock;
  CWorkerWatch watchedWorker(worker);
  CUnattendedHost host(request);
  CInstallHereBinding elevation;
  CMainDlg dlg(host, config, watchedWorker, folderLock, host, elevation);
  if (host.Target().Create([&dlg](unsigned m, std::uintptr_t w, std::intptr_t l, std::intptr_t& r) {
        return dlg.ProcessWindowMessage(m, w, l, r);
      }))
    host.Target().Run();
  const int code = host.ExitCode();
  FinishRun(config, host.End(), request.mode, watchedWorker, code);
  EndIfAbandoned(watchedWorker, code);
  return code;
}

// The elevated taking back of an unfinished installation, for a run that
// could not take it back itself: the lock, then the journals of download/.
int RunRecover() {
  CFolderLockBinding folderLock;
  const platform::FolderLockResult lock = folderLock.Take(kDownloadFolder);
  int code = ModeExitCode(RunOutcome::kBusy);
  if (lock != platform::FolderLockResult::kBusy) {
    platform::LogEvent("lock", lock == platform::FolderLockResult::kTaken ? "taken" : "unavailable");
    CWorkerBinding worker;
    code = ModeExitCode(worker.RecoverInstall(kDownloadFolder) == 0 ? RunOutcome::kInstalled
                                                                     : RunOutcome::kInstallFailed);
  }
  platform::LogEvent("end", code == 0 ? "recovered" : "not-recovered", "code=" + std::to_string(code));
  return code;
}

}  // namespace

int AppMain(const std::vector<std::wstring>& arguments) {
  const RunRequest request = ParseRunRequest(arguments);
  platform::OpenRunLog(kDownloadFolder, RunModeWord(request.mode));
  platform::LogEvent("start", "ok", request.closeMain ? "close=1" : "");
  int code = 0;
  switch (request.mode) {
    case RunMode::kUsage:
      platform::WriteToErrorStream(kUsageText);
      code = kUsageExitCode;
      LogEnd(std::nullopt, code);
      break;
    case RunMode::kDialog:
      code = RunDialog();
      break;
    case RunMode::kCheck:
    case RunMode::kSilent:
      code = RunUnattended(request, *MakeWorker());
      break;
    case RunMode::kRecover:
      code = RunRecover();
      break;
    case RunMode::kInstallStaged: {
      // The elevated half of an update of a folder the user cannot write:
      // the run of --silent --close, with the staged release for the check.
      // The program's entry has made the program folder the current
      // directory and restricted the library search before anything else.
      platform::LogEvent("staged", "start",
                         "package=" + platform::WideToAnsi(request.staged.package) +
                             " version=" + platform::WideToAnsi(request.staged.version));
      CWorkerBinding binding;
      CStagedWorker staged(binding, request.staged);
      code = RunUnattended(request, staged);
      break;
    }
  }
  platform::CloseRunLog();
  return code;
}
