// A folder of the updater's own below another, made when missing, refused
// when a junction or any other reparse point stands there, so that what is
// then written is in the folder the name says.
#pragma once

#include <windows.h>

#include <string>

#include "platform/files.h"

namespace platform::win32 {

// True when a real folder `name` is below `base` now.
inline bool FolderBelow(const std::wstring& base, const std::wstring& name) {
  EntryKind kind = LookBelow(base, name);
  if (kind == EntryKind::kMissing) {
    ::CreateDirectoryW((base + L'\\' + name).c_str(), nullptr);
    kind = LookBelow(base, name);
  }
  return kind == EntryKind::kFolder;
}

}  // namespace platform::win32
