// The report of how a run ended, for installations whose update.cfg asks
// for one ([UPDATE] REPORT=1).
#pragma once

#include <optional>

#include "ui/run_mode.h"
#include "ui/run_outcome.h"
#include "ui/update_ports.h"

// Sent once the run is over - after the user has seen its last box - so it
// never holds the user up before that, and bounded to a few seconds. It
// reads update.cfg afresh, for the version installed now. Nothing is sent
// when the run has no outcome or update.cfg does not ask for it; a report
// that fails changes nothing but a line in the log.
void ReportRunEnd(ConfigPort& config, const std::optional<RunEnd>& end, RunMode mode);
