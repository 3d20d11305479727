// The run's log: its lines, their order and the size limit, the same on
// every platform; the file itself is the platform's (run_log_file.h).
#include "platform/run_log.h"

#include <memory>
#include <mutex>
#include <string>

#include "platform/run_log_file.h"

namespace platform {

namespace {

// Whatever a field holds, it cannot start a new line or steer a terminal
// that shows the log.
void AppendField(std::string& line, std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    line.push_back(byte < 0x20 || byte == 0x7F ? '?' : c);
  }
}

}  // namespace

std::string FormatRunLogEvent(std::uint64_t pid, std::string_view mode, std::string_view step,
                              std::string_view outcome, std::string_view details) {
  std::string line = "pid=" + std::to_string(pid) + " mode=";
  AppendField(line, mode);
  line += " step=";
  AppendField(line, step);
  line += " outcome=";
  AppendField(line, outcome);
  if (!details.empty()) {
    line += ' ';
    AppendField(line, details);
  }
  return line;
}

}  // namespace platform

namespace platform {

namespace {

struct Log {
  std::mutex mutex;
  std::unique_ptr<runlog::LogFile> file;
  std::string mode;
};

// Never destroyed: a worker thread may still log while the process exits.
Log& TheLog() {
  static auto* log = new Log;
  return *log;
}

}  // namespace

bool OpenRunLog(const std::wstring& folder, std::string_view mode) {
  Log& log = TheLog();
  std::lock_guard lock(log.mutex);
  log.mode = mode;
  log.file = runlog::OpenLogFile(folder);
  return log.file != nullptr;
}

void LogEvent(std::string_view step, std::string_view outcome, std::string_view details) {
  Log& log = TheLog();
  std::lock_guard lock(log.mutex);
  if (!log.file) return;
  const std::string line = runlog::UtcNow() + ' ' +
                           FormatRunLogEvent(runlog::ProcessId(), log.mode, step, outcome, details) +
                           runlog::LineEnd();
  const std::uint64_t size = log.file->Size();
  if (size > 0 && size + line.size() > kRunLogLimit) log.file->Rotate();
  log.file->Append(line);
}

void CloseRunLog() {
  Log& log = TheLog();
  std::lock_guard lock(log.mutex);
  log.file.reset();
}

std::wstring RunLogPath() {
  Log& log = TheLog();
  std::lock_guard lock(log.mutex);
  return log.file ? log.file->Path() : std::wstring();
}

}  // namespace platform
