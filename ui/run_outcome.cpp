/*
 * Maps each RunOutcome to the exit code of the unattended modes and to its word in the log. The
 * codes match the ones listed in kUsageText.
 */
#include "ui/run_outcome.h"

int ModeExitCode(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::kInstalled:
    case RunOutcome::kUpdateAvailable:
      // Both successful ends share code 0; which one applies depends on the mode (--check or
      // --silent).
      return 0;
    case RunOutcome::kNoUpdate:
      return 3;
    case RunOutcome::kDeferred:
      return 4;
    case RunOutcome::kConfigError:
      return 5;
    case RunOutcome::kCheckFailed:
      return 6;
    case RunOutcome::kDownloadFailed:
      return 7;
    case RunOutcome::kInstallFailed:
      return 8;
    case RunOutcome::kBusy:
      return 9;
  }
  // A value outside the enum's named cases is counted as a failed installation.
  return 8;
}

const char* OutcomeWord(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::kInstalled:
      return "installed";
    case RunOutcome::kUpdateAvailable:
      return "update-available";
    case RunOutcome::kNoUpdate:
      return "no-update";
    case RunOutcome::kDeferred:
      return "deferred";
    case RunOutcome::kConfigError:
      return "config-error";
    case RunOutcome::kCheckFailed:
      return "check-failed";
    case RunOutcome::kDownloadFailed:
      return "download-failed";
    case RunOutcome::kInstallFailed:
      return "install-failed";
    case RunOutcome::kBusy:
      return "busy";
  }
  return "unknown";
}
