/*
 * Win32 file and folder operations behind the platform file interface: wide paths go straight to
 * the system calls, and results come back as a bool, an EntryKind or out-parameters, most of them
 * cleared or zeroed before the call. ResolvePath resolves through an open handle where it can,
 * otherwise through long names or the resolved parent plus the missing name. Replacing and
 * removing first clear the read-only, hidden and system attributes and put the old set back when
 * the operation fails. Copies are written under a temporary name beside the target and then moved
 * onto it with one MoveFileExW. OutputFile keeps one native handle stored as an integer, kNoFile
 * when closed.
 */
#include "platform/files.h"

#include <windows.h>

#include <atomic>
#include <utility>
#include <vector>

#include "platform/path_components.h"

namespace platform {

const wchar_t kPathSeparator = L'\\';

// Only the first match is reported and the search is closed at once; the path may hold the
// wildcards FindFirstFileW accepts.
bool FindFirstEntry(const std::wstring& path, FindData& data) {
  if (path.empty()) return false;
  WIN32_FIND_DATAW found;
  const HANDLE search = ::FindFirstFileW(path.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  ::FindClose(search);
  data.name = found.cFileName;
  data.isDirectory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return true;
}

bool GetCurrentFolder(std::wstring& dir) {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    const DWORD n = ::GetCurrentDirectoryW(static_cast<DWORD>(buf.size()), buf.data());
    if (n == 0) break;
    // A result below the buffer size is the length without the terminator. With a 300-character
    // folder, the first call with 260 slots returns 301, the buffer grows to 301, and the second
    // call returns 300.
    if (n < buf.size()) {
      dir.assign(buf.data(), n);
      return true;
    }
    buf.resize(n);  // n counts the terminator when the buffer was too small
  }
  dir.clear();
  return false;
}

bool SetCurrentFolder(const std::wstring& dir) { return ::SetCurrentDirectoryW(dir.c_str()) != 0; }

namespace {

// Grows its buffer as GetCurrentFolder does; an empty result stands for failure. With current
// folder "C:\x", "a\b" becomes "C:\x\a\b".
std::wstring FullPathName(const std::wstring& path) {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    const DWORD n = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(buf.size()), buf.data(), nullptr);
    if (n == 0) return {};
    if (n < buf.size()) return std::wstring(buf.data(), n);
    buf.resize(n);
  }
}

// The path of the open file or folder with every link, junction and short
// name resolved, without the "\\?\" that the system puts in front.
std::wstring FinalPathOf(HANDLE h) {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    const DWORD n = ::GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return {};
    if (n < buf.size()) {
      std::wstring out(buf.data(), n);
      // "\\?\UNC\server\share" becomes "\\server\share": substr(7) keeps "\server\share", and one
      // backslash is put back in front.
      if (out.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\" + out.substr(7);
      if (out.rfind(L"\\\\?\\", 0) == 0) return out.substr(4);
      return out;
    }
    buf.resize(n);
  }
}

}  // namespace

bool ResolvePath(const std::wstring& path, std::wstring& resolved) {
  resolved.clear();
  if (path.empty()) return false;
  // Trailing separators are dropped, but never below three characters, so "C:\" keeps its root
  // while "C:\dir\" becomes "C:\dir".
  std::wstring full = FullPathName(path);
  while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
  if (full.empty()) return false;
  // Opened for no access at all, so that nothing a running program holds
  // keeps the path from being resolved.
  const HANDLE h = ::CreateFileW(full.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    resolved = FinalPathOf(h);
    ::CloseHandle(h);
    // When the final path cannot be read, the full path of the opened entry is still returned as
    // the answer.
    if (resolved.empty()) resolved = full;
    return true;
  }
  const DWORD error = ::GetLastError();
  if (error == ERROR_PATH_NOT_FOUND) return false;  // the folder is missing too
  if (error != ERROR_FILE_NOT_FOUND) {
    // There, but not to be opened: at least the long names.
    std::vector<wchar_t> buf(full.size() + MAX_PATH);
    const DWORD n = ::GetLongPathNameW(full.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
    // Falls back to the full path when GetLongPathNameW fails or would need more room.
    resolved = n > 0 && n < buf.size() ? std::wstring(buf.data(), n) : full;
    return true;
  }
  // A missing last component: its folder is resolved and the name added.
  const size_t sep = full.find_last_of(L"\\/");
  // With no separator, or with one at the end (a bare root), there is no name to split off.
  if (sep == std::wstring::npos || sep + 1 >= full.size()) return false;
  std::wstring dir;
  // The parent must resolve in its turn. A separator at index 2 means the parent is a drive root,
  // and three characters are kept because "C:" alone names the drive's current folder: "C:\new"
  // asks for "C:\", gets "C:\", and yields "C:\new".
  if (!ResolvePath(full.substr(0, sep == 2 ? 3 : sep), dir)) return false;
  // A root such as "C:\" already ends in a separator; other folders get one added here.
  if (dir.back() != L'\\') dir += L'\\';
  resolved = dir + full.substr(sep + 1);
  return true;
}

// Whole strings are compared ordinally, ignoring case, with no normalisation: "C:\A" equals
// "c:\a", but "C:\a\" and "C:\a" differ.
bool SamePath(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

bool FreeDiskSpace(const std::wstring& dir, std::uint64_t& bytes) {
  bytes = 0;
  ULARGE_INTEGER available{};
  // The bytes available to this user, which quotas may make fewer than free.
  if (!::GetDiskFreeSpaceExW(dir.c_str(), &available, nullptr, nullptr)) return false;
  bytes = available.QuadPart;
  return true;
}

std::uint32_t LastErrorCode() { return ::GetLastError(); }

bool CreateFolder(const std::wstring& dir) { return ::CreateDirectoryW(dir.c_str(), nullptr) != 0; }

namespace {

HANDLE Native(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// Also serves as "nothing there" between MakeReplaceable and Restore.
constexpr DWORD kNoAttributes = INVALID_FILE_ATTRIBUTES;

// The attributes a file may be given: the directory flag belongs to folders
// alone, and "normal" stands only by itself.
DWORD FileAttributes(uint32_t attributes) {
  DWORD a = attributes & ~DWORD{FILE_ATTRIBUTE_DIRECTORY};
  // Worked cases: NORMAL|READONLY gives READONLY, DIRECTORY alone drops to 0 and gives NORMAL, and
  // 0 gives NORMAL.
  if (a & ~DWORD{FILE_ATTRIBUTE_NORMAL}) a &= ~DWORD{FILE_ATTRIBUTE_NORMAL};
  return a == 0 ? FILE_ATTRIBUTE_NORMAL : a;
}

// Closes its handle on destruction. Both INVALID_HANDLE_VALUE (a failed CreateFileW) and null
// count as empty, and copying is deleted so that each handle is closed once.
class FileHandle {
 public:
  explicit FileHandle(HANDLE h) : m_h(h) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() {
    if (Valid()) ::CloseHandle(m_h);
  }
  bool Valid() const { return m_h != INVALID_HANDLE_VALUE && m_h != nullptr; }
  HANDLE Get() const { return m_h; }

 private:
  HANDLE m_h;
};

// Takes away what keeps a file from being replaced or removed; gives back the
// attributes it had (kNoAttributes when nothing is there).
DWORD MakeReplaceable(const std::wstring& path) {
  const DWORD old = ::GetFileAttributesW(path.c_str());
  // Only a file carrying one of these three attributes is touched; setting NORMAL clears every
  // attribute, archive included, and Restore brings the whole old set back.
  if (old != kNoAttributes && !(old & FILE_ATTRIBUTE_DIRECTORY) &&
      (old & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)))
    ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  return old;
}

void Restore(const std::wstring& path, DWORD old) {
  // Skips missing entries and folders, the same cases MakeReplaceable leaves alone.
  if (old != kNoAttributes && !(old & FILE_ATTRIBUTE_DIRECTORY)) ::SetFileAttributesW(path.c_str(), old);
}

}  // namespace

bool SetAttributes(const std::wstring& path, uint32_t attributes) {
  // Passes through FileAttributes, so a directory flag is dropped and an empty set becomes NORMAL.
  return ::SetFileAttributesW(path.c_str(), FileAttributes(attributes)) != 0;
}

bool FilePermissions(const std::wstring& path, uint32_t& attributes, uint32_t& unixMode) {
  const DWORD found = ::GetFileAttributesW(path.c_str());
  if (found == kNoAttributes) return false;
  // Only these four attributes are reported, kAttrNormal when none is set; unixMode is set to 0.
  attributes = found & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
  if (attributes == 0) attributes = kAttrNormal;
  unixMode = 0;
  return true;
}

bool ListFolder(const std::wstring& dir, std::vector<FindData>& entries) {
  entries.clear();
  std::wstring pattern = dir;
  // "C:\d" becomes the pattern "C:\d\*"; an empty folder gives "*", which searches the current
  // folder.
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found;
  const HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    entries.push_back(FindData{name, (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
  } while (::FindNextFileW(search, &found));
  // The loop ends either at the end of the listing or on an error. Only ERROR_NO_MORE_FILES counts
  // as complete, and a partial listing is cleared rather than returned.
  const bool complete = ::GetLastError() == ERROR_NO_MORE_FILES;
  ::FindClose(search);
  if (!complete) entries.clear();
  return complete;
}

EntryKind LookBelow(const std::wstring& base, const std::wstring& relative, std::uint64_t* size,
                    std::uint64_t* modified) {
  if (size != nullptr) *size = 0;
  if (modified != nullptr) *modified = 0;
  std::vector<std::wstring> parts;
  // A relative path that PathComponents refuses is treated as blocked, not as missing.
  if (!PathComponents(relative, L"\\/", parts)) return EntryKind::kBlocked;
  std::wstring path = base;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  // Step 0 checks the base and step i appends part i-1: base "C:\p" with "a\b" checks "C:\p",
  // "C:\p\a" and "C:\p\a\b". With no parts, the base itself is classified.
  for (size_t i = 0; i <= parts.size(); ++i) {
    if (i > 0) {
      if (path.empty() || (path.back() != L'\\' && path.back() != L'/')) path += L'\\';
      path += parts[i - 1];
    }
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
      const DWORD error = ::GetLastError();
      return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? EntryKind::kMissing
                                                                            : EntryKind::kBlocked;
    }
    if (i == 0) continue;  // the base is taken as it is
    const bool last = i == parts.size();
    // Symbolic links and junctions alike carry the reparse flag.
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return last ? EntryKind::kLink : EntryKind::kBlocked;
    // Any non-folder in the middle of the path blocks the walk.
    if (!last && !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return EntryKind::kBlocked;
  }
  // data now holds the attributes of the last entry looked up, which is the one classified here.
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::kFolder;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) return EntryKind::kOther;
  // Size and modification time are filled in only for a plain file; the time is a FILETIME count
  // joined from its two halves.
  if (size != nullptr) *size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  if (modified != nullptr)
    *modified = (std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) | data.ftLastWriteTime.dwLowDateTime;
  return EntryKind::kFile;
}

bool EntryExists(const std::wstring& path) {
  // An empty path is reported as absent without asking the system.
  return !path.empty() && ::GetFileAttributesW(path.c_str()) != kNoAttributes;
}

bool FileSize(const std::wstring& path, std::uint64_t& bytes) {
  bytes = 0;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return false;
  bytes = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  return true;
}

bool IsPlainName(const std::wstring& name) {
  return !name.empty() && name != L"." && name != L".." &&
         name.find_first_of(std::wstring(L"/\\:\0", 4)) == std::wstring::npos;
}

bool ReadWholeFile(const std::wstring& path, std::string& bytes, std::uint64_t limit) {
  bytes.clear();
  FileHandle in(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size{};
  // The announced size is checked first, and the bytes read are counted again below, because other
  // handles may still write while the file is read. With a limit of 100, a 100-byte file passes
  // and a 101-byte one fails.
  if (!in.Valid() || !::GetFileSizeEx(in.Get(), &size) || size.QuadPart < 0 ||
      static_cast<std::uint64_t>(size.QuadPart) > limit)
    return false;
  std::string out;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(in.Get(), buf, sizeof buf, &n, nullptr)) return false;
    if (n == 0) break;
    out.append(buf, n);
    if (out.size() > limit) return false;
  }
  // bytes is replaced only on success and stays empty on every failure.
  bytes = std::move(out);
  return true;
}

// CREATE_NEW makes the copy fail when the target already exists. The target gets the source's
// attributes and its last access and write times, but not its creation time, and is flushed before
// success is reported.
bool CopyFileNew(const std::wstring& source, const std::wstring& target) {
  FileHandle in(::CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!in.Valid() || !::GetFileInformationByHandle(in.Get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return false;
  // Made with the source's attributes; this handle writes it even when they
  // say read-only.
  const HANDLE created = ::CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                       FileAttributes(info.dwFileAttributes) | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (created == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  {
    // The inner scope closes the target before RemoveFile runs, since a file opened without
    // sharing could not be deleted while open.
    FileHandle out(created);
    std::vector<char> buf(size_t{1} << 20);
    while (ok) {
      DWORD n = 0;
      if (!::ReadFile(in.Get(), buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr)) ok = false;
      // A read of zero bytes is the end of the source.
      if (!ok || n == 0) break;
      DWORD written = 0;
      ok = ::WriteFile(out.Get(), buf.data(), n, &written, nullptr) && written == n;
    }
    ok = ok && ::SetFileTime(out.Get(), nullptr, &info.ftLastAccessTime, &info.ftLastWriteTime) &&
         ::FlushFileBuffers(out.Get());
  }
  if (!ok) RemoveFile(target);
  return ok;
}

bool MoveEntry(const std::wstring& from, const std::wstring& to, bool replace) {
  // Without MOVEFILE_REPLACE_EXISTING an existing target makes the move fail, and without
  // MOVEFILE_COPY_ALLOWED the move stays on one volume.
  if (!replace) return ::MoveFileExW(from.c_str(), to.c_str(), 0) != 0;
  const DWORD old = MakeReplaceable(to);
  // A folder is never replaced by a move.
  if (old != kNoAttributes && (old & FILE_ATTRIBUTE_DIRECTORY)) return false;
  if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  Restore(to, old);
  return false;
}

namespace {

// Copies `source` under a temporary name beside `target`, then moves it there
// in one step, replacing what is there only with `replace`.
bool CopyIntoPlace(const std::wstring& source, const std::wstring& target, bool replace) {
  static std::atomic<unsigned> counter{0};
  // Process id and counter keep names apart across processes and threads, for example
  // "x.dll.updater-1234-0"; CopyFileNew's CREATE_NEW refuses a name that is already taken.
  const std::wstring temp = target + L".updater-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                            std::to_wstring(counter++);
  if (!CopyFileNew(source, temp)) return false;
  if (MoveEntry(temp, target, replace)) return true;
  RemoveFile(temp);
  return false;
}

}  // namespace

bool KeepCopy(const std::wstring& existing, const std::wstring& copy) {
  // Checked first so that an existing copy is kept; the move without replace also fails if one
  // appears in between.
  return !EntryExists(copy) && CopyIntoPlace(existing, copy, false);
}

bool PutBack(const std::wstring& copy, const std::wstring& target) {
  const DWORD old = ::GetFileAttributesW(target.c_str());
  // A folder at the target is refused before any copying; an existing file there is replaced.
  if (old != kNoAttributes && (old & FILE_ATTRIBUTE_DIRECTORY)) return false;
  return CopyIntoPlace(copy, target, true);
}

bool FlushFile(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == kNoAttributes) return false;
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  FileHandle h(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  // Needs write access; FILE_FLAG_BACKUP_SEMANTICS lets the same call open a folder.
  const bool flushed = h.Valid() && ::FlushFileBuffers(h.Get());
  // Not every file system lets a folder be opened for writing or flushed.
  return flushed || folder;
}

bool FlushFileSystems(const std::vector<std::wstring>& folders) {
  bool ok = true;
  // FlushFile stands left of && so that every folder is flushed, even after one has failed.
  for (const std::wstring& folder : folders) ok = FlushFile(folder) && ok;
  return ok;
}

bool RemoveFile(const std::wstring& path) {
  // A read-only file is removed as well, as POSIX removes one.
  const DWORD old = MakeReplaceable(path);
  // A missing entry or a folder is reported as a failure, and nothing is changed.
  if (old == kNoAttributes || (old & FILE_ATTRIBUTE_DIRECTORY)) return false;
  if (::DeleteFileW(path.c_str())) return true;
  Restore(path, old);
  return false;
}

bool RemoveFolder(const std::wstring& dir) { return ::RemoveDirectoryW(dir.c_str()) != 0; }

OutputFile::~OutputFile() { Close(); }

bool OutputFile::Create(const std::wstring& path) {
  // Opening again first closes a file that is already open.
  Close();
  const HANDLE file =
      ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  m_hFile = reinterpret_cast<std::intptr_t>(file);
  return true;
}

bool OutputFile::CreateAnew(const std::wstring& path, uint32_t attributes, uint32_t) {
  Close();
  const DWORD old = ::GetFileAttributesW(path.c_str());
  // An existing file is removed first, read-only included, and a folder is refused. CREATE_NEW
  // then fails if something appears in between; the third parameter is not used here.
  if (old != kNoAttributes && ((old & FILE_ATTRIBUTE_DIRECTORY) || !RemoveFile(path))) return false;
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FileAttributes(attributes),
                                    nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  m_hFile = reinterpret_cast<std::intptr_t>(file);
  return true;
}

bool OutputFile::SetTimes(const FileTimes& times) {
  if (!IsOpen()) return false;
  auto convert = [](uint64_t t, FILETIME& ft) -> const FILETIME* {
    // Zero gives a null pointer, which SetFileTime takes as "leave this time unchanged".
    if (t == 0) return nullptr;
    ft.dwLowDateTime = static_cast<DWORD>(t);
    ft.dwHighDateTime = static_cast<DWORD>(t >> 32);
    return &ft;
  };
  FILETIME c, a, m;
  return ::SetFileTime(Native(m_hFile), convert(times.creation, c), convert(times.access, a),
                       convert(times.modification, m)) != 0;
}

bool OutputFile::Write(const void* data, size_t size) {
  if (!IsOpen()) return false;
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    // WriteFile takes a DWORD count, so a large buffer goes out in pieces of at most 2^30 bytes;
    // partial writes continue from where they stopped.
    const DWORD piece = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD written = 0;
    // Zero bytes written counts as a failure, so the loop cannot spin without progress.
    if (!::WriteFile(Native(m_hFile), p, piece, &written, nullptr) || written == 0) return false;
    p += written;
    size -= written;
  }
  return true;
}

bool OutputFile::Flush() { return IsOpen() && ::FlushFileBuffers(Native(m_hFile)) != 0; }

// Create and CreateAnew open the file without sharing: nobody else reads it.
bool OutputFile::Lock() { return IsOpen(); }

bool OutputFile::Close() {
  if (!IsOpen()) return true;
  const BOOL ok = ::CloseHandle(Native(m_hFile));
  // The handle is forgotten even when CloseHandle fails, so it is never closed twice; closing a
  // closed file reports success.
  m_hFile = kNoFile;
  return ok != 0;
}

}  // namespace platform
