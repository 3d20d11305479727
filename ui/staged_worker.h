// CStagedWorker: the worker port of the elevated installation. The dialog's
// logic runs as in --silent --close, only its check is no question to the
// service: it is answered by the release the user's own updater staged and
// named on the command line, and the "download" copies the staged package
// into this program folder's download/<version>, hashed as it is copied,
// and checks that copy as any package (CDownloadUpdate::AdoptStagedRelease).
// Everything else - the lock, the recovery, the pinned key and the recorded
// release time of this folder's update.cfg, unpacking, closing the main
// program, the journal - is the worker's usual path.
#pragma once

#include "ui/run_mode.h"
#include "ui/update_bindings.h"
#include "ui/worker_relay.h"

class CStagedWorker final : public CWorkerRelay {
 public:
  CStagedWorker(CWorkerBinding& worker, const StagedRelease& release)
      : CWorkerRelay(worker), m_worker(worker), m_release(release) {}

  int CheckUpdate(UpdateInfo& info) override {
    return m_worker.Worker().AdoptStagedRelease(m_release.package, m_release.version, m_release.size,
                                                m_release.signature, info);
  }

 private:
  CWorkerBinding& m_worker;
  StagedRelease m_release;
};
