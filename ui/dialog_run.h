// CDialogRun: the run as the user at the dialog drives it. The dialog's own
// boxes and questions are the user's answers; the run fetches every update
// it finds, and its outcome is only noted (the exit code stays the dialog's).
#pragma once

#include <optional>

#include "ui/update_ports.h"

class CDialogRun final : public RunPort {
 public:
  void Ended(const RunEnd& end) override { m_end = end; }
  std::optional<RunOutcome> StopBeforeDownload(const std::function<bool()>&) override { return std::nullopt; }

  const std::optional<RunEnd>& End() const { return m_end; }

 private:
  std::optional<RunEnd> m_end;
};
