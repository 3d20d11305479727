// File-system operations the logic needs, on wide-string paths.
//
// Paths are passed unchanged to the platform; a relative path is resolved
// against the process's current directory at the moment of the call. On POSIX a
// wide path is encoded to UTF-8 (platform/text.h) before it reaches the kernel.
//
// Contract (both realisations):
// - No operation throws. Failures are reported by the result only.
// - Nothing here keeps an open handle between calls, except an OutputFile
//   object, which owns its handle until Close or its destructor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The separator the platform's own paths use: '\\' on Windows, '/' on POSIX.
extern const wchar_t kPathSeparator;

// What the find-first-file operation reports about one entry.
struct FindData {
  std::wstring name;         // file name of the entry, without folder
  bool isDirectory = false;  // the entry is a folder
};

// Looks the path itself up (the find-first-file operation on the path, no
// wildcard meaning on POSIX). True when an entry exists there, a folder as well
// as a file; `data` is then filled. A dangling symbolic link counts as missing.
bool FindFirstEntry(const std::wstring& path, FindData& data);

// The process's current directory, without a trailing separator (except for
// the root). False, with `dir` emptied, when it cannot be read.
bool GetCurrentFolder(std::wstring& dir);

// Makes `dir` the current directory. False when that fails; nothing changes.
bool SetCurrentFolder(const std::wstring& dir);

// The one spelling of `path` by which two paths to the same file can be
// compared with SamePath: absolute (a relative path is taken from the current
// directory), without "." and ".." components, POSIX with every symbolic link
// resolved, Windows with long names in place of short ones and junctions and
// links resolved where the file exists. The last component need not exist:
// then its folder is resolved and the name is added as it is. False, with
// `resolved` emptied, when the path is empty or its folder cannot be resolved.
bool ResolvePath(const std::wstring& path, std::wstring& resolved);

// True when the two paths, as ResolvePath gives them, are the same by the
// rules of the platform's file names: Windows ignores letter case, POSIX
// compares exactly.
bool SamePath(const std::wstring& a, const std::wstring& b);

// The bytes that the calling user may still write on the file system that
// holds `dir`, an existing folder. False, with `bytes` 0, when that cannot be
// read (the folder is missing, or the platform refuses).
bool FreeDiskSpace(const std::wstring& dir, std::uint64_t& bytes);

// The system's code for why the last failed call of this thread failed
// (POSIX errno, Windows GetLastError), for the run's log; only meaningful
// right after a failure.
std::uint32_t LastErrorCode();

// Creates one folder; its parent must exist. False when it was not created
// (among other reasons because something exists there already).
bool CreateFolder(const std::wstring& dir);

// Attribute flags of files and folders, with the values of the Windows file
// system.
inline constexpr uint32_t kAttrReadOnly = 0x01;
inline constexpr uint32_t kAttrHidden = 0x02;
inline constexpr uint32_t kAttrSystem = 0x04;
inline constexpr uint32_t kAttrDirectory = 0x10;
inline constexpr uint32_t kAttrArchive = 0x20;
inline constexpr uint32_t kAttrNormal = 0x80;

// File times in 100-nanosecond units since 1601-01-01 00:00 UTC; 0 = none.
struct FileTimes {
  uint64_t creation = 0;
  uint64_t access = 0;
  uint64_t modification = 0;
};

// Sets the attributes (kAttr...) of an existing file or folder. POSIX knows
// only read-only among them: with it every write permission is taken away,
// without it the owner gets write permission; the other flags are ignored.
// False when nothing is there or the change is refused.
bool SetAttributes(const std::wstring& path, uint32_t attributes);

// The attributes (kAttr...) and, on POSIX, the permission bits (0777; 0 on
// Windows) of the file `path`, as OutputFile::CreateAnew takes them, so that a
// file made anew can be given another's. False when they cannot be read.
bool FilePermissions(const std::wstring& path, uint32_t& attributes, uint32_t& unixMode);

// The entries of the folder `dir`, in the platform's order, without "." and
// "..". Each entry's isDirectory follows symbolic links; a dangling link is not
// listed. False, with `entries` emptied, when the folder cannot be read
// (missing, not a folder, no permission).
bool ListFolder(const std::wstring& dir, std::vector<FindData>& entries);

// What LookBelow finds at the end of a path.
enum class EntryKind {
  kMissing,  // nothing is there, or a folder above it is missing
  kFile,     // a regular file
  kFolder,   // a folder
  kLink,     // a symbolic link (Windows: any reparse point, junctions too), not followed
  kOther,    // something else: a device, a pipe, a socket
  kBlocked,  // a level above the last is a link or no folder, or cannot be looked at
};

// Looks at `relative` below the folder `base` without following a link at any
// level of `relative`. `base` is taken as it is given (it may well be reached
// through links: the user chose it); each component of `relative` is looked
// at from inside the one above it - POSIX walks down with openat and
// O_NOFOLLOW, Windows refuses every reparse point on the way. `relative` is
// split at the platform's separators (Windows: both slashes); empty
// components and "." are passed over, and a ".." component gives kBlocked.
// An empty `relative` looks at `base` itself, following it. With `size`, a
// regular file's size is stored there (0 for anything else); with
// `modified`, a regular file's modification time (FileTimes units; 0 for
// anything else).
//
// This is how the updater tells that a path below the program folder leads
// where its text says. It looks; it does not hold: whoever can write the
// folders may still change them afterwards, which is why the program folder
// and its "download" folder must be writable only by those who may change the
// program.
EntryKind LookBelow(const std::wstring& base, const std::wstring& relative, std::uint64_t* size = nullptr,
                    std::uint64_t* modified = nullptr);

// True when something is at `path`: a file, a folder, or a symbolic link (also
// one whose target is missing), which is not followed.
bool EntryExists(const std::wstring& path);

// The size in bytes of the file `path`. False, with `bytes` 0, when it cannot
// be read.
bool FileSize(const std::wstring& path, std::uint64_t& bytes);

// True when `name` can name an entry inside a folder and nothing else: not
// empty, not "." or "..", no separator ("/", and on Windows also "\\" and the
// ":" of drives and streams), no zero character.
bool IsPlainName(const std::wstring& name);

// Reads the whole file `path` into `bytes`. False, with `bytes` emptied, when
// it cannot be read, holds more than `limit` bytes, or is held by an
// OutputFile that Lock()ed it (in this process or another).
bool ReadWholeFile(const std::wstring& path, std::string& bytes, std::uint64_t limit);

// Makes a new file `target` - nothing may be there; its folder must exist -
// holding the file `source`'s content, permissions (attributes on Windows) and
// access and modification times. `source` must be a regular file; a symbolic
// link there is not followed (POSIX) and fails. It is written in place, so a process that
// ends half way leaves a partial file. On failure a partly written target is
// removed; something that was already at `target` makes it fail untouched.
// Durability: POSIX leaves the content to the next FlushFileSystems; Windows,
// which has no flush of a whole file system for ordinary users, flushes each
// copy before the call returns.
bool CopyFileNew(const std::wstring& source, const std::wstring& target);

// Moves the file, symbolic link or folder `from` to `to`, on the same file
// system (no copying). With `replace`, a file or link at `to` is replaced (on
// Windows also a read-only one); without it, anything at `to` makes it fail.
// False when it was not moved: nothing has changed then.
bool MoveEntry(const std::wstring& from, const std::wstring& to, bool replace);

// Makes `copy` (nothing may be there; its folder must exist) hold the file
// `existing` as it is now - content, permissions, times - and stay so when a
// new file is later renamed over `existing` (POSIX) or `existing` is written
// in place (Windows). POSIX makes a hard link where the file system allows it
// (a link to a symbolic link, not to its target), else a copy; Windows copies.
// `copy` appears whole or not at all: a copy is written under a temporary name
// beside it first.
bool KeepCopy(const std::wstring& existing, const std::wstring& copy);

// Makes `target` hold the file `copy` again, and leaves `copy` as it is:
// `copy` is copied (never linked, so that nothing done to the one later
// reaches the other) under a temporary name beside `target`, which then
// replaces the file or link at `target` in one step. A folder at `target`, or
// a `copy` that is not a regular file, makes it fail. A process that ends half
// way leaves `target` as it was or whole, at most with the temporary file
// beside it.
bool PutBack(const std::wstring& copy, const std::wstring& target);

// Durability. Written data reaches the disk in the platform's own time; these
// make sure that it has, for a process killed or a machine losing power
// afterwards.
//
// Makes the content of the file `path`, or the entries of the folder `path`,
// durable. On Windows a folder is flushed where the file system lets it be
// (NTFS records changes of folders in its own log).
bool FlushFile(const std::wstring& path);
// Makes everything written so far into the folders `folders` durable: the
// files written into them and the folders' own entries. POSIX flushes each
// file system that holds one of them once (syncfs), which is far cheaper than
// a flush per file; Windows flushes each folder (its files are flushed as they
// are written, see CopyFileNew).
bool FlushFileSystems(const std::vector<std::wstring>& folders);

// Removes one file (or symbolic link). False when it is not removed.
bool RemoveFile(const std::wstring& path);

// Removes one empty folder. False when it is not removed (among other reasons
// because it is not empty).
bool RemoveFolder(const std::wstring& dir);

// A file opened for writing, created anew or emptied, not shared.
// Call order: Create, then any number of Write, then Close (or destruction,
// which closes). A failed Create leaves the object closed; Write on a closed
// object fails.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  bool Create(const std::wstring& path);
  // Like Create, but the file is made anew: a file (or link) already at
  // `path` is removed first, so nothing is ever written through a link; a
  // folder there makes it fail. The new file gets `attributes` (kAttr...; a
  // read-only file stays writable through this object). On POSIX read-only
  // means no write permission for anyone, and a nonzero `unixMode` gives the
  // file its permission bits (0777; never set-id or sticky bits), without one
  // the default 0666 - either less the process's umask, as for every file the
  // process makes. Windows ignores `unixMode`. A failed call leaves the object
  // closed and nothing of its own at `path`.
  bool CreateAnew(const std::wstring& path, uint32_t attributes, uint32_t unixMode);
  // Gives the open file the times of `times` that are nonzero; the others
  // stay. POSIX has no settable creation time and ignores it. False when the
  // object is closed or the platform refuses.
  bool SetTimes(const FileTimes& times);
  // Writes all `size` bytes or fails.
  bool Write(const void* data, size_t size);
  // Makes what was written durable (content and size). False when the
  // object is closed or the platform reports a failure.
  bool Flush();
  // Keeps ReadWholeFile from reading the file while this object holds it
  // open (POSIX: an advisory lock that ReadWholeFile honours; Windows: the
  // file is opened unshared anyway). False when the object is closed or the
  // lock is held elsewhere.
  bool Lock();
  // Closes the file; false when the platform reports that buffered data could
  // not be stored. Closing a closed object does nothing and returns true.
  bool Close();
  bool IsOpen() const { return m_hFile != kNoFile; }

 private:
  static constexpr std::intptr_t kNoFile = -1;
  std::intptr_t m_hFile = kNoFile;
};

}  // namespace platform
