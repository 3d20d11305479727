// How one update run ends, as the dialog's logic decides it, and what that
// means to whoever started the run: the word in the log and, for the
// unattended modes, the process's exit code.
#pragma once

#include <string>

enum class RunOutcome {
  kInstalled,        // the update is installed and recorded
  kUpdateAvailable,  // the check found an update and the run stops there
  kNoUpdate,         // the service has nothing newer
  kDeferred,         // the main program runs and may not be closed
  kConfigError,      // update.cfg could not be read or holds a bad value
  kCheckFailed,      // the service gave no usable answer
  kDownloadFailed,   // the package could not be fetched or was refused
  kInstallFailed,    // unpacking or installing failed, all taken back
  kBusy,             // another updater works in this program folder
};

// How a run ended, as whoever it answers to keeps it.
struct RunEnd {
  RunOutcome outcome;
  std::string step;        // where it ended: "check", "download", "unpack", ...
  std::string detail;      // what support needs beside the outcome: words, no paths
  std::string version;     // the version installed when the run began (may be empty)
  std::string newVersion;  // the version the run installed; empty unless installed
};

// The exit code of an unattended mode that ends this way.
int ModeExitCode(RunOutcome outcome);

// The outcome's word in the log.
const char* OutcomeWord(RunOutcome outcome);
