// The text of one line of the run's log, the same on every platform.
#include <string>

#include "platform/run_log.h"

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
