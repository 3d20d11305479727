// The ways the updater can be started, read from its command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class RunMode {
  kDialog,  // no arguments: the update dialog
  kCheck,   // --check: only ask the service, no window
  kSilent,  // --silent: check, fetch and install, no window, no question
  kUsage,   // anything else: the usage text
  // --install-staged: the elevated half of an update of a program folder the
  // user cannot write (internal; started by the updater itself)
  kInstallStaged,
  // --recover-install: the elevated taking back of an installation that such
  // a run left unfinished (internal; started by the updater itself)
  kRecover,
};

// The release that the user's own updater downloaded, checked and had
// confirmed, and that an elevated updater is to install: what it needs to
// check the package again on its own copy.
struct StagedRelease {
  std::wstring package;     // the staged package file, a full path
  std::wstring version;     // the offered version ("new_ver")
  std::int64_t size = 0;    // the announced size
  std::string signature;    // the reply's signature text (the whole .minisig)
};

struct RunRequest {
  RunMode mode = RunMode::kDialog;
  // --close with --silent: a running main program is closed, not waited for.
  bool closeMain = false;
  // kInstallStaged: what to install.
  StagedRelease staged;
};

// The request the arguments (without the program's name) make. Each option
// at most once; --close only beside --silent.
RunRequest ParseRunRequest(const std::vector<std::wstring>& arguments);

// The command line of the install-only run for `release`, as
// ParseRunRequest reads it back:
//   --install-staged <package> --version <v> --size <bytes> --signature <hex>
// The signature's bytes are written in hexadecimal, as one argument without
// line ends or quotes.
std::vector<std::wstring> StagedInstallArguments(const StagedRelease& release);

// The command line of the elevated taking back: --recover-install.
std::vector<std::wstring> RecoverInstallArguments();

// Whether the arguments ask for one of the runs that an elevated updater
// makes (kInstallStaged, kRecover): the program's entry then sets the process
// up for it before anything else (platform/elevation.h).
bool IsElevatedCommand(const std::vector<std::wstring>& arguments);

// The mode's word in the run's log.
const char* RunModeWord(RunMode mode);

// The usage text, for a command line that asks for no known mode.
extern const wchar_t kUsageText[];

// The exit code of a command line that is not understood.
inline constexpr int kUsageExitCode = 64;
