// The platform's part of the run's log (platform/run_log.h): where the file
// is, how it is opened without following links, appended to and rotated,
// and the time and process id of a line. The portable part keeps the state,
// the order of the lines and the size limit.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform::runlog {

// One open log file. Used under the portable part's lock only.
class LogFile {
 public:
  virtual ~LogFile() = default;
  // The file's size now; 0 when it cannot be read.
  virtual std::uint64_t Size() = 0;
  // Renames the file to kRunLogFile + ".1" (replacing that) and goes on in
  // a new one; false, writing on in the old one, when either step fails.
  virtual bool Rotate() = 0;
  virtual void Append(const std::string& bytes) = 0;
  // The file's full path.
  virtual const std::wstring& Path() const = 0;
};

// The log in the folder `folder` of the current directory (made when
// missing), else in the per-user folder; null when neither can be written.
std::unique_ptr<LogFile> OpenLogFile(const std::wstring& folder);

// "2026-12-13T08:30:00.123Z", now.
std::string UtcNow();
std::uint64_t ProcessId();
// The platform's line end.
const char* LineEnd();

}  // namespace platform::runlog
