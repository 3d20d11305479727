// Whether this process can write a folder, tried rather than guessed from
// permissions: ownership, access lists, read-only mounts and (on Windows)
// the rights of an unelevated token all decide it, and only a real write
// asks all of them at once.
#pragma once

#include <string>

namespace platform {

// Makes a new, uniquely named empty file in `folder` and removes it again.
// True when that succeeded. A file that could be made but not removed
// counts as written (the folder can be written) and stays.
bool FolderWritable(const std::wstring& folder);

}  // namespace platform
