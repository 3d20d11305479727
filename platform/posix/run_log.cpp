#include "platform/run_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

#include "platform/files.h"
#include "platform/text.h"

namespace platform {

namespace {

struct Log {
  std::mutex mutex;
  int dirFd = -1;   // the folder that holds the log, kept for the rename
  int fileFd = -1;  // the log, opened for appending
  std::string mode;
  std::wstring path;
};

// Never destroyed: a worker thread may still log while the process exits.
Log& TheLog() {
  static auto* log = new Log;
  return *log;
}

// The folder `name` below `baseFd`, made when missing, not through a link.
int OpenFolderBelow(int baseFd, const std::string& name) {
  if (::mkdirat(baseFd, name.c_str(), 0777) != 0 && errno != EEXIST) return -1;
  return ::openat(baseFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The log file in `dirFd` for appending; -1 for a link, a pipe or anything
// else that is not a regular file.
int OpenLogFile(int dirFd) {
  const int fd = ::openat(dirFd, WideToAnsi(kRunLogFile).c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The per-user folder, made level by level below the user's home or state
// folder; -1 when there is none.
int OpenUserFolder(std::string& path) {
  const char* state = std::getenv("XDG_STATE_HOME");
  std::string base;
  std::string rest;
  if (state != nullptr && state[0] == '/') {
    base = state;
    rest = "Norvane";
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') return -1;
    base = home;
    rest = ".local/state/Norvane";
  }
  // The state folder itself may not exist yet; it is the user's alone.
  ::mkdir(base.c_str(), 0700);
  int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  path = base;
  std::size_t start = 0;
  while (fd >= 0 && start < rest.size()) {
    const std::size_t end = std::min(rest.find('/', start), rest.size());
    const std::string level = rest.substr(start, end - start);
    const int next = OpenFolderBelow(fd, level);
    ::close(fd);
    fd = next;
    path += '/' + level;
    start = end + 1;
  }
  return fd;
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string UtcNow() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm parts{};
  ::gmtime_r(&now.tv_sec, &parts);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(now.tv_nsec / 1000000));
  return text;
}

void CloseLocked(Log& log) {
  if (log.fileFd >= 0) ::close(log.fileFd);
  if (log.dirFd >= 0) ::close(log.dirFd);
  log.fileFd = log.dirFd = -1;
  log.path.clear();
}

}  // namespace

bool OpenRunLog(const std::wstring& folder, std::string_view mode) {
  Log& log = TheLog();
  std::lock_guard lock(log.mutex);
  CloseLocked(log);
  log.mode = mode;
  if (IsPlainName(folder)) {
    log.dirFd = OpenFolderBelow(AT_FDCWD, WideToAnsi(folder));
    if (log.dirFd >= 0) log.fileFd = OpenLogFile(log.dirFd);
    if (log.fileFd >= 0) {
      std::wstring current;
      GetCurrentFolder(current);
      log.path = current + L'/' + folder + L'/' + kRunLogFile;
      return true;
    }
    CloseLocked(log);
  }
  std::string userFolder;
  log.dirFd = OpenUserFolder(userFolder);
  if (log.dirFd >= 0) log.fileFd = OpenLogFile(log.dirFd);
  if (log.fileFd < 0) {
    CloseLocked(log);
    return false;
  }
  log.path = AnsiToWide(userFolder) + L'/' + kRunLogFile;
  return true;
}

void LogEvent(std::string_view step, std::string_view outcome, std::string_view details) {
  Log& log = TheLog();
  std::lock_guard lock(log.mutex);
  if (log.fileFd < 0) return;
  const std::string line = UtcNow() + ' ' +
                           FormatRunLogEvent(static_cast<std::uint64_t>(::getpid()), log.mode, step, outcome, details) +
                           '\n';
  struct stat st {};
  if (::fstat(log.fileFd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) + line.size() > kRunLogLimit &&
      st.st_size > 0) {
    const std::string name = WideToAnsi(kRunLogFile);
    // The next file is begun only once the full one has its new name; when
    // the rename fails the line goes on at the end of the full one.
    if (::renameat(log.dirFd, name.c_str(), log.dirFd, (name + ".1").c_str()) == 0) {
      const int fresh = OpenLogFile(log.dirFd);
      if (fresh >= 0) {
        ::close(log.fileFd);
        log.fileFd = fresh;
      }
    }
  }
  WriteAll(log.fileFd, line);
}

void CloseRunLog() {
  Log& log = TheLog();
  std::lock_guard lock(log.mutex);
  CloseLocked(log);
}

std::wstring RunLogPath() {
  Log& log = TheLog();
  std::lock_guard lock(log.mutex);
  return log.path;
}

}  // namespace platform
