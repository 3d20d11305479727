#include "platform/run_log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/files.h"
#include "platform/posix/folder_below.h"
#include "platform/run_log.h"
#include "platform/text.h"

namespace platform::runlog {

namespace {

// The log file in `dirFd` for appending; -1 for a link, a pipe or anything
// else that is not a regular file.
int OpenIn(int dirFd) {
  return posix::OpenRegularBelow(dirFd, WideToAnsi(kRunLogFile).c_str(), O_WRONLY | O_APPEND | O_CREAT);
}

// The per-user folder, made level by level below the user's state folder
// or home; -1 when there is none.
int OpenUserFolder(std::string& path) {
  const char* state = std::getenv("XDG_STATE_HOME");
  std::string rest;
  if (state != nullptr && state[0] == '/') {
    path = state;
    rest = "Norvane";
    // The state folder itself may not exist yet; it is the user's alone.
    ::mkdir(path.c_str(), 0700);
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') return -1;
    path = home;
    rest = ".local/state/Norvane";
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (std::size_t start = 0; fd >= 0 && start < rest.size();) {
    const std::size_t end = std::min(rest.find('/', start), rest.size());
    const std::string level = rest.substr(start, end - start);
    const int next = posix::OpenFolderBelow(fd, level);
    ::close(fd);
    fd = next;
    path += '/' + level;
    start = end + 1;
  }
  return fd;
}

class PosixLogFile final : public LogFile {
 public:
  PosixLogFile(int dirFd, int fd, std::wstring path) : m_dirFd(dirFd), m_fd(fd), m_strPath(std::move(path)) {}
  ~PosixLogFile() override {
    ::close(m_fd);
    ::close(m_dirFd);
  }

  std::uint64_t Size() override {
    struct stat st {};
    return ::fstat(m_fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  }

  bool Rotate() override {
    const std::string name = WideToAnsi(kRunLogFile);
    // Renamed in its folder, whatever became of the folder's path: a link
    // planted at the old name's place is replaced, never followed.
    if (::renameat(m_dirFd, name.c_str(), m_dirFd, (name + ".1").c_str()) != 0) return false;
    const int fresh = OpenIn(m_dirFd);
    if (fresh < 0) return false;
    ::close(m_fd);
    m_fd = fresh;
    return true;
  }

  void Append(const std::string& bytes) override {
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::write(m_fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }

  const std::wstring& Path() const override { return m_strPath; }

 private:
  int m_dirFd;
  int m_fd;
  std::wstring m_strPath;
};

std::unique_ptr<LogFile> Open(int dirFd, const std::wstring& folderPath) {
  if (dirFd < 0) return nullptr;
  const int fd = OpenIn(dirFd);
  if (fd < 0) {
    ::close(dirFd);
    return nullptr;
  }
  return std::make_unique<PosixLogFile>(dirFd, fd, folderPath + L'/' + kRunLogFile);
}

}  // namespace

std::unique_ptr<LogFile> OpenLogFile(const std::wstring& folder) {
  if (IsPlainName(folder)) {
    std::wstring current;
    GetCurrentFolder(current);
    if (auto file = Open(posix::OpenFolderBelow(AT_FDCWD, WideToAnsi(folder)), current + L'/' + folder))
      return file;
  }
  std::string userFolder;
  const int dirFd = OpenUserFolder(userFolder);
  return Open(dirFd, AnsiToWide(userFolder));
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

std::uint64_t ProcessId() { return static_cast<std::uint64_t>(::getpid()); }

const char* LineEnd() { return "\n"; }

}  // namespace platform::runlog
