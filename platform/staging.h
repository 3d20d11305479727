// The user's own folder for a package that an elevated step installs: the
// package is downloaded and checked there by the user's process, never in a
// folder the user cannot write.
//
// Where: POSIX $XDG_CACHE_HOME/Norvane (an absolute value only), else
// $HOME/.cache/Norvane; Windows %LOCALAPPDATA%\Norvane. Each missing level is
// made (the cache folder itself private to the user); no level may be a link
// (Windows: a reparse point).
//
// It is the user's: whatever lies there may be changed by anything the user
// runs. An elevated step copies what it needs out of it first and trusts
// only what it checked on that copy.
#pragma once

#include <string>

namespace platform {

// The folder, made when missing; false when there is none (no home, a
// link, no rights).
bool UserStagingBase(std::wstring& folder);

}  // namespace platform
