// CWorkerWatch: the worker port as the dialog sees it, noting whether the
// dialog abandoned a running worker thread (a forced close), so that the
// process knows it must not tear down what that thread still uses.
#pragma once

#include "ui/worker_relay.h"

class CWorkerWatch final : public CWorkerRelay {
 public:
  explicit CWorkerWatch(WorkerPort& worker) : CWorkerRelay(worker) {}

  bool Abandoned() const { return m_bAbandoned; }

  void Detach() override {
    m_bAbandoned = true;
    CWorkerRelay::Detach();
  }

 private:
  bool m_bAbandoned = false;
};
