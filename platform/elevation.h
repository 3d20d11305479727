// Running the updater's own executable with the rights of an administrator,
// for a program folder that the user's own process cannot write.
//
// Contract:
// - ElevationAvailable tells whether the platform has such a step at all
//   (Windows: the "runas" verb and its consent prompt; POSIX: none, the
//   updater refuses a folder it cannot write instead).
// - RunSelfElevated starts this process's own executable elevated, with
//   `arguments` (each passed as one argument) and `folder` as its starting
//   folder, and waits for it to end; the consent prompt belongs to the window
//   `owner` (None: to no window). kExited with its exit code; kDeclined
//   when the user declined the prompt (Windows ERROR_CANCELLED); kFailed
//   for every other failure to start it. Nothing throws.
// - EnterElevatedProcess is called by an elevated instance before anything
//   else it does: it restricts where libraries are loaded from to the
//   system's own folder (Windows SetDefaultDllDirectories with
//   LOAD_LIBRARY_SEARCH_SYSTEM32; no current directory, no PATH), and makes
//   the folder of its own executable - the program folder, which only an
//   administrator can change - the current directory. False when either
//   failed; the caller must then end without doing anything.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/window.h"

namespace platform {

enum class ElevationResult {
  kExited,    // the elevated process ran and ended; its exit code is given
  kDeclined,  // the user declined the consent prompt
  kFailed,    // it could not be started (no such step, no executable, ...)
};

bool ElevationAvailable();

ElevationResult RunSelfElevated(const std::vector<std::wstring>& arguments, const std::wstring& folder,
                                WindowHandle owner, std::uint32_t& exitCode);

// The folder of this process's own executable, without a trailing separator;
// false when it cannot be read.
bool OwnProgramFolder(std::wstring& folder);

bool EnterElevatedProcess();

}  // namespace platform
