// The main program's shutdown: every process started from this folder's
// executable is asked to close, given the grace period, then ended by force.
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "worker/download_update.h"

namespace {

// Closes one process that matched. True when it has ended.
bool CloseProcess(platform::ProcessHandle process, const ShutdownTiming& timing) {
  // First the polite request and the full grace period, then the forced end.
  platform::AskProcessToClose(process);
  if (!platform::WaitForProcessEnd(process, timing.gracePeriodMs)) platform::ForceEndProcess(process, 0);
  // A forced end may take effect late; repeat it once per interval, but not
  // for ever, since a process stuck in the kernel never ends.
  for (std::uint32_t repeated = 0; platform::IsProcessActive(process) && repeated < timing.maxRepeatedForcedEnds;
       ++repeated) {
    if (platform::WaitForProcessEnd(process, timing.pollIntervalMs)) break;
    platform::ForceEndProcess(process, 0);
  }
  return !platform::IsProcessActive(process);
}

// True when `process` runs the executable at `expected` (a resolved path).
bool RunsExecutable(platform::ProcessHandle process, const std::wstring& expected) {
  std::wstring actual;
  return platform::ResolvePath(platform::ProcessExecutablePath(process), actual) &&
         platform::SamePath(actual, expected);
}

// Calls `act` with every other process that runs the executable at
// `modulePath`, until it returns false. Compared as resolved full paths: a
// program of the same name started from another folder is another
// installation and is left alone. False when the list could not be read.
template <typename Act>
bool ForEachMainProcess(const wchar_t* modulePath, Act act) {
  std::wstring expected;
  if (modulePath == nullptr || !platform::ResolvePath(modulePath, expected)) return false;
  std::vector<platform::ProcessId> ids;
  if (!platform::ListProcessIds(ids)) return false;
  const platform::ProcessId self = platform::CurrentProcessId();
  bool going = true;
  for (const platform::ProcessId id : ids) {
    if (!going) break;
    if (id == self) continue;
    const platform::ProcessHandle process = platform::OpenProcessForClose(id);
    // Processes this one may not inspect or signal are passed over.
    if (process == platform::ProcessHandle::None) continue;
    if (RunsExecutable(process, expected)) going = act(process);
    platform::CloseProcessHandle(process);
  }
  return true;
}

}  // namespace

int CDownloadUpdate::CloseMainProgram(const wchar_t* modulePath, const ShutdownTiming& timing) {
  int found = 0;
  bool allEnded = true;
  // Every copy started from this folder holds its files, not only the first.
  const bool listed = ForEachMainProcess(modulePath, [&](platform::ProcessHandle process) {
    ++found;
    if (!CloseProcess(process, timing)) allEnded = false;
    return true;
  });
  return listed && found > 0 && allEnded ? 1 : 0;
}

bool CDownloadUpdate::MainProgramRunning(const wchar_t* modulePath) {
  bool running = false;
  ForEachMainProcess(modulePath, [&](platform::ProcessHandle process) {
    running = platform::IsProcessActive(process);
    return !running;
  });
  return running;
}
