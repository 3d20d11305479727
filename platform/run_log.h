// The run's log: one line per event of an update run, kept in a file that
// support can ask the user for.
//
// Call order: OpenRunLog once, early in the run, on the program's thread;
// LogEvent from any thread after that; CloseRunLog at the end (the process's
// end closes it too). Before OpenRunLog, after CloseRunLog, and when no log
// could be opened, LogEvent does nothing.
//
// Where. kRunLogFile inside the folder `folder` of the current directory (the
// program folder), made when missing. When that cannot be written, the same
// file in the per-user folder: POSIX $XDG_STATE_HOME/Norvane, else
// $HOME/.local/state/Norvane; Windows %LOCALAPPDATA%\Norvane. No link is
// followed at the folder or at the file (Windows: no reparse point); a file
// there that is no regular file is not written.
//
// Line. "<time> pid=<id> mode=<mode> step=<step> outcome=<outcome>" and, when
// given, " " and the details, then the line end ("\n"; Windows "\r\n"). The time is UTC in ISO 8601 with
// milliseconds ("2026-12-13T08:30:00.123Z"). A control character in any part
// is written as '?', so one event is always one line.
//
// Size. Before a line would take the file past kRunLogLimit bytes, the file is
// renamed to kRunLogFile + ".1" (replacing an older one) and a new one begun:
// at most about twice the limit stays on disk.
//
// Nothing here throws or reports a failure to its caller: a line that cannot
// be written is lost, and the run goes on as it would have.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

inline constexpr wchar_t kRunLogFile[] = L"updater.log";
inline constexpr std::uint64_t kRunLogLimit = 1024 * 1024;

// Opens the log for this run, whose mode (a word: "dialog", "check",
// "silent") goes into every line. True when a log file is open, in the
// program folder or the per-user folder.
bool OpenRunLog(const std::wstring& folder, std::string_view mode);

// Appends one event. Thread-safe; lines from several threads never mix.
void LogEvent(std::string_view step, std::string_view outcome, std::string_view details = {});

// Closes the log; later events are dropped until it is opened again.
void CloseRunLog();

// The file now written (empty when none), for the run's own messages and
// for tests.
std::wstring RunLogPath();

// The line for one event, without the time and the final "\n"; portable.
std::string FormatRunLogEvent(std::uint64_t pid, std::string_view mode, std::string_view step,
                              std::string_view outcome, std::string_view details);

}  // namespace platform
