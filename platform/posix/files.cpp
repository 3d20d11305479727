/*
 * Carries out the file service on POSIX: wide paths become native bytes through WideToAnsi, and
 * names come back through AnsiToWide. Copies are written under a temporary name beside their
 * target and then renamed into place, so the target holds either what was there or a complete
 * copy. LookBelow walks a relative path by descriptors without following links below its base.
 * OutputFile keeps its descriptor in m_hFile until Close.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/path_components.h"
#include "platform/text.h"

namespace platform {

const wchar_t kPathSeparator = L'/';

namespace {

std::string Native(const std::wstring& path) { return WideToAnsi(path); }

// Trailing slashes are ignored: "/a/b/" gives "b", "name" comes back whole, and "/" gives an empty
// name.
std::wstring BaseName(const std::wstring& path) {
  size_t end = path.size();
  while (end > 1 && path[end - 1] == L'/') --end;
  const size_t slash = path.rfind(L'/', end - 1);
  return slash == std::wstring::npos ? path.substr(0, end) : path.substr(slash + 1, end - slash - 1);
}

// The folder that holds `path`, for files written beside it.
std::string ParentOf(const std::string& path) {
  // "a" gives ".", "/a" gives "/", and "/x/a" gives "/x".
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Closes a descriptor when leaving a scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : m_fd(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  // Swapping hands the descriptor over instead of copying it; LookBelow uses it to step one folder
  // down, and the old folder closes when `next` leaves scope.
  friend void swap(Fd& a, Fd& b) noexcept { std::swap(a.m_fd, b.m_fd); }
  ~Fd() { Close(); }
  int Get() const { return m_fd; }
  // Returns close's result, because a write error can surface only then; the descriptor is
  // forgotten even when close fails.
  bool Close() {
    if (m_fd < 0) return true;
    const int rc = ::close(m_fd);
    m_fd = -1;
    return rc == 0;
  }

 private:
  int m_fd;
};

// Loops over short writes and retries EINTR; any other error returns false, possibly after part of
// the data was written.
bool WriteAll(int fd, const char* p, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Copies all of `in` to `out`, in the kernel where it can.
bool CopyData(int in, int out) {
  // Falls back to read and write only for the errors meaning the kernel cannot copy between these
  // two files; any other error fails the copy.
  bool kernelCopy = true;
  for (;;) {
    if (kernelCopy) {
      // Each call asks for up to 1 GiB and advances both descriptors' offsets, so the fallback
      // carries on from where the kernel stopped.
      const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0);
      if (n > 0) continue;
      if (n == 0) return true;
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP && errno != EPERM) return false;
      kernelCopy = false;  // nothing was copied by the failing call; go on by hand from here
    }
    // One 128 KiB buffer per thread, made on first use and kept for later copies.
    static thread_local std::vector<char> buffer(size_t{1} << 17);
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (!WriteAll(out, buffer.data(), static_cast<size_t>(n))) return false;
  }
}

// A name for a file beside `target` that does not exist yet. The name is short
// so that it fits however long the target's own name is.
std::string TempNameBeside(const std::string& target) {
  // The pid and the counter keep names apart between processes and threads. lstat passes over any
  // name already taken, even a dangling link. CopyFileNew's O_EXCL still fails if the name appears
  // in between.
  static std::atomic<unsigned> counter{0};
  const std::string dir = ParentOf(target);
  for (;;) {
    char name[64];
    std::snprintf(name, sizeof name, "/.updater-%ld-%u", static_cast<long>(::getpid()), counter++);
    // At the root the name's own leading slash is enough, which avoids a doubled slash.
    std::string candidate = (dir == "/" ? std::string() : dir) + name;
    struct stat st {};
    if (::lstat(candidate.c_str(), &st) != 0 && errno == ENOENT) return candidate;
  }
}

constexpr int64_t kUnixEpochAsFileTime = 116444736000000000;  // 1970-01-01 in 100 ns since 1601

timespec ToTimespec(uint64_t fileTime) {
  // Zero means leave this time unchanged, because UTIME_OMIT makes futimens skip the field.
  if (fileTime == 0) return timespec{0, UTIME_OMIT};
  const int64_t since1970 = static_cast<int64_t>(fileTime) - kUnixEpochAsFileTime;
  int64_t seconds = since1970 / 10000000;
  int64_t rest = since1970 % 10000000;
  // Division truncates toward zero, so times before 1970 borrow a second: 5 ticks before 1970
  // gives 0 s and -5, corrected to -1 s and 999999500 ns.
  if (rest < 0) {
    rest += 10000000;
    --seconds;
  }
  return timespec{static_cast<time_t>(seconds), static_cast<long>(rest * 100)};
}

// A time before 1601 (none a file here has) gives 0.
uint64_t FromTimespec(const timespec& t) {
  // Digits below 100 ns are dropped: 1 s and 250 ns after 1970 gives the epoch constant plus
  // 10000002.
  const int64_t fileTime = static_cast<int64_t>(t.tv_sec) * 10000000 + t.tv_nsec / 100 + kUnixEpochAsFileTime;
  return fileTime > 0 ? static_cast<uint64_t>(fileTime) : 0;
}

}  // namespace

bool SetAttributes(const std::wstring& path, uint32_t attributes) {
  const std::string p = Native(path);
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return false;
  mode_t mode = st.st_mode & 07777;
  // Read-only clears the write bits of owner, group and other; clearing it adds back only the
  // owner's write bit.
  mode = (attributes & kAttrReadOnly) ? (mode & ~mode_t{0222}) : (mode | S_IWUSR);
  // chmod is skipped when the mode already matches, so that case succeeds even where chmod would
  // be refused.
  return mode == (st.st_mode & 07777) || ::chmod(p.c_str(), mode) == 0;
}

bool FilePermissions(const std::wstring& path, uint32_t& attributes, uint32_t& unixMode) {
  struct stat st {};
  if (::stat(Native(path).c_str(), &st) != 0) return false;
  unixMode = st.st_mode & 0777;
  // A file counts as read-only only when no one has a write bit.
  attributes = (st.st_mode & 0222) != 0 ? kAttrNormal : kAttrNormal | kAttrReadOnly;
  return true;
}

bool ListFolder(const std::wstring& dir, std::vector<FindData>& entries) {
  entries.clear();
  const std::string d = Native(dir);
  DIR* stream = ::opendir(d.c_str());
  if (stream == nullptr) return false;
  // readdir returns null both at the end and on error, and only errno tells them apart, so errno
  // is cleared before each call.
  errno = 0;
  while (const dirent* e = ::readdir(stream)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool isDirectory = e->d_type == DT_DIR;
    // d_type can be unknown on some file systems, and a link is classed by what it leads to,
    // because this fstatat follows it.
    if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
      struct stat st {};
      // Any entry whose fstatat fails is left out, whatever the reason.
      if (::fstatat(::dirfd(stream), e->d_name, &st, 0) != 0) continue;  // dangling link
      isDirectory = S_ISDIR(st.st_mode);
    }
    entries.push_back(FindData{AnsiToWide(name), isDirectory});
    errno = 0;
  }
  const bool complete = errno == 0;
  ::closedir(stream);
  // A listing cut short by an error is emptied, so a caller never gets a partial one.
  if (!complete) entries.clear();
  return complete;
}

EntryKind LookBelow(const std::wstring& base, const std::wstring& relative, std::uint64_t* size,
                    std::uint64_t* modified) {
  if (size != nullptr) *size = 0;
  if (modified != nullptr) *modified = 0;
  std::vector<std::wstring> wide;
  // Only '/' separates components, so a backslash stays part of a name.
  if (!PathComponents(relative, L"/", wide)) return EntryKind::kBlocked;
  std::vector<std::string> parts;
  for (const std::wstring& part : wide) parts.push_back(Native(part));
  struct stat st {};
  const auto kindOf = [&](int rc) {
    // ENOTDIR, a file where a folder was expected, counts as missing; any other failure, such as
    // EACCES, is blocked.
    if (rc != 0) return errno == ENOENT || errno == ENOTDIR ? EntryKind::kMissing : EntryKind::kBlocked;
    if (S_ISLNK(st.st_mode)) return EntryKind::kLink;
    if (S_ISDIR(st.st_mode)) return EntryKind::kFolder;
    if (!S_ISREG(st.st_mode)) return EntryKind::kOther;
    if (size != nullptr) *size = static_cast<std::uint64_t>(st.st_size);
    if (modified != nullptr) *modified = FromTimespec(st.st_mtim);
    return EntryKind::kFile;
  };
  // An empty relative path asks about `base` itself, and stat follows a link there.
  if (parts.empty()) return kindOf(::stat(Native(base).c_str(), &st));
  // O_PATH gives a descriptor that is good only for lookups, which is enough to walk folders;
  // `base` itself may be reached through links.
  Fd dir(::open(Native(base).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.Get() < 0) return errno == ENOENT ? EntryKind::kMissing : EntryKind::kBlocked;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    // A link opened with O_NOFOLLOW and O_DIRECTORY fails with ENOTDIR, as
    // does a file: either way the path does not lead through a folder.
    Fd next(::openat(dir.Get(), parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // Unlike the final step, ENOTDIR here is reported as blocked.
    if (next.Get() < 0) return errno == ENOENT ? EntryKind::kMissing : EntryKind::kBlocked;
    swap(dir, next);
  }
  // The last component is looked at without following, so a link there is reported as kLink and
  // not as its target.
  return kindOf(::fstatat(dir.Get(), parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW));
}

bool EntryExists(const std::wstring& path) {
  struct stat st {};
  // lstat counts a dangling link as existing; an empty path is never looked up.
  return !path.empty() && ::lstat(Native(path).c_str(), &st) == 0;
}

bool FileSize(const std::wstring& path, std::uint64_t& bytes) {
  bytes = 0;
  struct stat st {};
  if (::stat(Native(path).c_str(), &st) != 0) return false;
  bytes = static_cast<std::uint64_t>(st.st_size);
  return true;
}

bool IsPlainName(const std::wstring& name) {
  // The null character is included by building the set from two characters, because a literal
  // would stop at it.
  return !name.empty() && name != L"." && name != L".." && name.find_first_of(std::wstring(L"/\0", 2)) == std::wstring::npos;
}

bool ReadWholeFile(const std::wstring& path, std::string& bytes, std::uint64_t limit) {
  bytes.clear();
  Fd in(::open(Native(path).c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (in.Get() < 0 || ::fstat(in.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // The shared lock does not wait: a file held by an exclusive flock, such as OutputFile::Lock
  // takes, is refused at once.
  if (static_cast<std::uint64_t>(st.st_size) > limit || ::flock(in.Get(), LOCK_SH | LOCK_NB) != 0) return false;
  // The buffer is sized from fstat; a file reported as 0 bytes is still read, growing 4096 bytes
  // at a time.
  std::string out(static_cast<size_t>(st.st_size), '\0');
  size_t done = 0;
  for (;;) {
    if (done == out.size()) out.resize(out.size() + 4096);  // grew since the size was read
    const ssize_t n = ::read(in.Get(), out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    done += static_cast<size_t>(n);
    // Checked after each read, so a file that grows past `limit` while being read is refused.
    if (done > limit) return false;
  }
  out.resize(done);
  bytes = std::move(out);
  return true;
}

bool CopyFileNew(const std::wstring& source, const std::wstring& target) {
  const std::string t = Native(target);
  // The source must not be a link. The new file starts at 0600, so others cannot open it before
  // its mode is copied.
  Fd in(::open(Native(source).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (in.Get() < 0 || ::fstat(in.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  Fd out(::open(t.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.Get() < 0) return false;
  // Access and modification times are taken from the source.
  const timespec times[2] = {st.st_atim, st.st_mtim};
  const bool written = CopyData(in.Get(), out.Get()) && ::fchmod(out.Get(), st.st_mode & 07777) == 0 &&
                       ::futimens(out.Get(), times) == 0;
  // On any failure, the close included, the half-made target is removed.
  if (out.Close() && written) return true;
  ::unlink(t.c_str());
  return false;
}

bool MoveEntry(const std::wstring& from, const std::wstring& to, bool replace) {
  const std::string f = Native(from), t = Native(to);
  if (replace) {
    struct stat st {};
    // rename could replace an empty folder with a folder, so any folder at `to` is refused.
    if (::lstat(t.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return false;
    return ::rename(f.c_str(), t.c_str()) == 0;
  }
  // RENAME_NOREPLACE makes the kernel refuse an existing target in the same step as the move.
  if (::renameat2(AT_FDCWD, f.c_str(), AT_FDCWD, t.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system that cannot refuse to replace by itself.
  struct stat st {};
  // The move goes on only when nothing is there: lstat succeeding, or failing with anything but
  // ENOENT, refuses it.
  if (::lstat(t.c_str(), &st) == 0 || errno != ENOENT) return false;
  return ::rename(f.c_str(), t.c_str()) == 0;
}

namespace {

// Copies `source` under a temporary name beside `target`, then moves it there
// in one step, replacing what is there only with `replace`.
bool CopyIntoPlace(const std::wstring& source, const std::string& target, bool replace) {
  const std::string temp = TempNameBeside(target);
  if (!CopyFileNew(source, AnsiToWide(temp))) return false;
  // After a failed move the temporary copy is removed, so nothing is left beside the target.
  if (MoveEntry(AnsiToWide(temp), AnsiToWide(target), replace)) return true;
  ::unlink(temp.c_str());
  return false;
}

}  // namespace

bool KeepCopy(const std::wstring& existing, const std::wstring& copy) {
  const std::string e = Native(existing), c = Native(copy);
  // A hard link keeps the same data under the new name at once. A copy is made only where a link
  // cannot be: another device, no link support, or too many links.
  if (::linkat(AT_FDCWD, e.c_str(), AT_FDCWD, c.c_str(), 0) == 0) return true;
  if (errno != EXDEV && errno != EPERM && errno != EMLINK && errno != EOPNOTSUPP) return false;
  struct stat st {};
  if (::lstat(c.c_str(), &st) == 0) return false;  // the copy must not replace anything
  return CopyIntoPlace(existing, c, false);
}

bool PutBack(const std::wstring& copy, const std::wstring& target) {
  const std::string t = Native(target);
  struct stat st {};
  // Refused when a folder is at `target` or it cannot be looked up; a missing target is allowed,
  // and an existing file is replaced.
  if (::lstat(t.c_str(), &st) == 0 ? S_ISDIR(st.st_mode) : errno != ENOENT) return false;
  return CopyIntoPlace(copy, t, true);
}

bool FlushFile(const std::wstring& path) {
  Fd fd(::open(Native(path).c_str(), O_RDONLY | O_CLOEXEC));
  return fd.Get() >= 0 && ::fsync(fd.Get()) == 0;
}

bool FlushFileSystems(const std::vector<std::wstring>& folders) {
  std::vector<dev_t> flushed;
  for (const std::wstring& folder : folders) {
    Fd fd(::open(Native(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0) return false;
    // One syncfs per file system: folders on a device that was already flushed are skipped.
    if (std::find(flushed.begin(), flushed.end(), st.st_dev) != flushed.end()) continue;
    if (::syncfs(fd.Get()) != 0) return false;
    flushed.push_back(st.st_dev);
  }
  return true;
}

bool RemoveFile(const std::wstring& path) { return ::unlink(Native(path).c_str()) == 0; }

bool RemoveFolder(const std::wstring& dir) { return ::rmdir(Native(dir).c_str()) == 0; }

bool FindFirstEntry(const std::wstring& path, FindData& data) {
  if (path.empty()) return false;
  struct stat st {};
  if (::stat(Native(path).c_str(), &st) != 0) return false;
  data.name = BaseName(path);
  data.isDirectory = S_ISDIR(st.st_mode);
  return true;
}

bool GetCurrentFolder(std::wstring& dir) {
  // Starts at PATH_MAX and doubles the buffer whenever getcwd reports ERANGE.
  std::vector<char> buf(PATH_MAX);
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) {
      dir = AnsiToWide(buf.data());
      return true;
    }
    if (errno != ERANGE) break;
    buf.resize(buf.size() * 2);
  }
  dir.clear();
  return false;
}

bool SetCurrentFolder(const std::wstring& dir) { return ::chdir(Native(dir).c_str()) == 0; }

bool ResolvePath(const std::wstring& path, std::wstring& resolved) {
  resolved.clear();
  std::string p = Native(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.empty()) return false;
  const auto real = [](const std::string& in, std::string& out) {
    char* r = ::realpath(in.c_str(), nullptr);
    if (r == nullptr) return false;
    out = r;
    std::free(r);
    return true;
  };
  std::string out;
  if (!real(p, out)) {
    // A missing last component: its folder is resolved and the name added.
    if (errno != ENOENT) return false;
    const size_t slash = p.rfind('/');
    const std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
    // "new" resolves "." and then adds "new"; "/new" resolves "/" and gives "/new" without a
    // doubled slash.
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
    // A final "." or ".." is refused, because appending it by name would not give a resolved path.
    if (name == "." || name == ".." || !real(dir, out)) return false;
    if (out != "/") out += '/';
    out += name;
  }
  resolved = AnsiToWide(out);
  return true;
}

// Paths are compared exactly, with no case folding or resolving.
bool SamePath(const std::wstring& a, const std::wstring& b) { return a == b; }

bool FreeDiskSpace(const std::wstring& dir, std::uint64_t& bytes) {
  bytes = 0;
  struct statvfs fs {};
  if (::statvfs(Native(dir).c_str(), &fs) != 0) return false;
  // f_bavail leaves out the blocks kept for the superuser.
  bytes = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
  return true;
}

std::uint32_t LastErrorCode() { return static_cast<std::uint32_t>(errno); }

// The umask narrows 0777.
bool CreateFolder(const std::wstring& dir) { return ::mkdir(Native(dir).c_str(), 0777) == 0; }

OutputFile::~OutputFile() { Close(); }

bool OutputFile::Create(const std::wstring& path) {
  Close();
  // Follows links and truncates whatever file is there, unlike CreateAnew.
  const int fd = ::open(Native(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  m_hFile = fd;
  return true;
}

bool OutputFile::CreateAnew(const std::wstring& path, uint32_t attributes, uint32_t unixMode) {
  Close();
  const std::string p = Native(path);
  // A unixMode of 0 falls back to 0666. Read-only then clears every write bit, so 0755 becomes
  // 0555.
  mode_t mode = unixMode != 0 ? (unixMode & 0777) : 0666;
  if (attributes & kAttrReadOnly) mode &= ~mode_t{0222};
  // The kernel applies the umask to `mode`, as it does for every other file
  // this process makes. What is there already goes first, only when it is.
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(p.c_str(), kFlags, mode);
  // A second EEXIST, from an entry made in between, is not retried.
  if (fd < 0 && errno == EEXIST && ::unlink(p.c_str()) == 0) fd = ::open(p.c_str(), kFlags, mode);
  if (fd < 0) return false;
  m_hFile = fd;
  return true;
}

bool OutputFile::SetTimes(const FileTimes& times) {
  if (!IsOpen()) return false;
  // A zero time leaves that field unchanged, as ToTimespec maps it to UTIME_OMIT.
  const timespec t[2] = {ToTimespec(times.access), ToTimespec(times.modification)};
  return ::futimens(static_cast<int>(m_hFile), t) == 0;
}

bool OutputFile::Write(const void* data, size_t size) {
  return IsOpen() && WriteAll(static_cast<int>(m_hFile), static_cast<const char*>(data), size);
}

bool OutputFile::Flush() { return IsOpen() && ::fdatasync(static_cast<int>(m_hFile)) == 0; }

// Does not wait: fails at once while another descriptor holds a flock on the file, such as
// ReadWholeFile's shared one.
bool OutputFile::Lock() { return IsOpen() && ::flock(static_cast<int>(m_hFile), LOCK_EX | LOCK_NB) == 0; }

bool OutputFile::Close() {
  if (!IsOpen()) return true;
  const int rc = ::close(static_cast<int>(m_hFile));
  // Forgotten even when close fails, so a second Close returns true.
  m_hFile = kNoFile;
  return rc == 0;
}

}  // namespace platform
