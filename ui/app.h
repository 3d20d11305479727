// The program's run: the window system, the main dialog and its loop, in the
// order that start-up and shut-down need, or the same dialog's logic driven
// without a window by an unattended mode. The window system itself lives in
// platform/gui.h.
#pragma once

#include <string>
#include <vector>

// Runs the updater once with its command-line arguments (without the
// program's name) and returns the process's exit code.
//
// Without arguments, the update dialog: 2 after a normal end or a failure
// box, and when another updater runs in the program folder; 1 after Return
// in the idle dialog; 0 after a configuration error or when no window could
// be made. With --check or --silent [--close], the mode's exit code
// (ui/run_outcome.h); with anything else, the usage text and kUsageExitCode.
int AppMain(const std::vector<std::wstring>& arguments);
