// One update run of the real program up to the confirmation: "update.cfg" in
// the current directory, the check, then the package downloaded by the worker
// thread into download/<version>/ while the real dialog, in its real message
// loop, shows every progress report. Where the program would ask for the
// confirmation, this one notes the time and closes. It prints the seconds from
// the download's start to the dialog's handling of its end, and the bytes the
// dialog was told of. download_bench.py times the curl tool beside it.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "messages/dialog_messages.h"
#include "platform/gui.h"
#include "res/dialogs.h"
#include "ui/dialog_run.h"
#include "ui/main_dlg.h"
#include "ui/update_bindings.h"
#include "ui/worker_relay.h"

namespace {

using Clock = std::chrono::steady_clock;

// The worker as the dialog sees it, noting when the download starts.
class TimedWorker final : public CWorkerRelay {
 public:
  explicit TimedWorker(WorkerPort& worker) : CWorkerRelay(worker) {}

  bool StartDownload() override {
    started = Clock::now();
    return CWorkerRelay::StartDownload();
  }

  std::optional<Clock::time_point> started;
};

}  // namespace

int main() {
  if (!platform::InitWindowSystem()) {
    std::fprintf(stderr, "no display\n");
    return 2;
  }
  CConfigBinding config;
  CWorkerBinding binding;
  TimedWorker worker(binding);
  std::optional<Clock::time_point> done;
  platform::DialogWindow window(res::MainDialog(), [&done](platform::DialogWindow& owner) {
    done = Clock::now();
    owner.PostToSelf(kWmClose);
  });
  CFolderLockBinding folderLock;
  CDialogRun run;
  CElevationBinding elevation;
  CMainDlg dlg(window, config, worker, folderLock, run, elevation);

  // The bytes the dialog is told of, counted on its way in.
  std::uint64_t reported = 0;
  if (!window.Create([&](unsigned m, std::uintptr_t w, std::intptr_t l, std::intptr_t& r) {
        if (m == WM_DOWNLOAD_STATUS && w == DOWNLOAD_PROGRESS) reported += static_cast<std::uint32_t>(l);
        return dlg.ProcessWindowMessage(m, w, l, r);
      }))
    return 2;
  window.Show();
  platform::RunMessageLoop();
  if (!worker.started || !done) {
    std::fprintf(stderr, "the download did not complete\n");
    return 1;
  }
  std::printf("%.6f %llu\n", std::chrono::duration<double>(*done - *worker.started).count(),
              static_cast<unsigned long long>(reported));
  return 0;
}
