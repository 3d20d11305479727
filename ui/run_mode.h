// The ways the updater can be started, read from its command line.
#pragma once

#include <string>
#include <vector>

enum class RunMode {
  kDialog,  // no arguments: the update dialog
  kCheck,   // --check: only ask the service, no window
  kSilent,  // --silent: check, fetch and install, no window, no question
  kUsage,   // anything else: the usage text
};

struct RunRequest {
  RunMode mode = RunMode::kDialog;
  // --close with --silent: a running main program is closed, not waited for.
  bool closeMain = false;
};

// The request the arguments (without the program's name) make. Each option
// at most once; --close only beside --silent.
RunRequest ParseRunRequest(const std::vector<std::wstring>& arguments);

// The mode's word in the run's log.
const char* RunModeWord(RunMode mode);

// The usage text, for a command line that asks for no known mode.
extern const wchar_t kUsageText[];

// The exit code of a command line that is not understood.
inline constexpr int kUsageExitCode = 64;
