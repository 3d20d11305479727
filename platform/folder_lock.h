// A lock that one process at a time may hold on a folder, so that two
// updaters never work in the same program folder at once.
//
// The lock is the operating system's own lock on the file kFolderLockFile
// inside the folder (POSIX: flock; Windows: LockFileEx on its first byte). It
// belongs to the open file, so it ends with its holder however that ends: a
// killed process leaves the file behind but not the lock, and the next run
// takes it. The file is never removed: removing it would let a third process
// lock a new file of the same name while a second still waits on the old one.
//
// Contract (both realisations):
// - Take never waits for another holder, and throws nothing.
// - Take makes the folder when it is missing (its parent must exist) and the
//   file when it is missing, and follows no link: a symbolic link (Windows:
//   any reparse point) at the folder or the file refuses the lock.
// - The handle is not passed on to programs the process starts, so a main
//   program started by the updater never keeps the lock of its folder.
// - kUnavailable covers every failure other than another holder: a folder
//   that cannot be written (when the file is not there yet), a link, no room.
//   The caller decides what a run does without the lock; the updater goes on
//   as it did before the lock existed, so that it still works in folders it
//   cannot write.
// - The lock is held until the object is destroyed or the process ends.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

inline constexpr wchar_t kFolderLockFile[] = L"updater.lock";

enum class FolderLockResult {
  kTaken,        // this object holds the lock now
  kBusy,         // another open file holds it: another process (or object)
  kUnavailable,  // the lock could not be tried (see above)
};

class FolderLock {
 public:
  FolderLock() = default;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

  // Takes the lock of the folder `folder` (a plain name) below the folder
  // `base`, which is taken as given. An object that already holds a lock
  // answers kTaken again without doing anything.
  FolderLockResult Take(const std::wstring& base, const std::wstring& folder);

 private:
  std::intptr_t m_handle = -1;
};

}  // namespace platform
