// Symbolic links made by the tests. POSIX makes them by the system call.
// Under wine a Windows program cannot make one (CreateSymbolicLinkW does
// nothing there), but wine shows the links of the Unix side to it - a link to
// a folder as a reparse point - and runs Unix programs, so the system's own
// ln makes them.
#pragma once

#include <filesystem>

#include "platform/files.h"

#ifdef _WIN32
#include <windows.h>

#include "support/shell.h"
#endif

// Makes `link` a symbolic link to `target` (an absolute path). False when it
// could not be made.
inline bool MakeLink(const std::filesystem::path& target, const std::filesystem::path& link) {
#ifdef _WIN32
  const auto unix = [](const std::filesystem::path& p) {
    return linux_side::Quote(ShellPath(std::filesystem::absolute(p)));
  };
  return RunShell("ln -sn " + unix(target) + " " + unix(link)) == 0;
#else
  std::error_code ec;
  std::filesystem::create_symlink(target, link, ec);
  return !ec;
#endif
}

// Whether the platform tells a link to a file from the file: makes one beside
// `file` to find out, and takes it away again.
inline bool LinksToFilesAreSeen(const std::filesystem::path& file) {
  const std::filesystem::path link = file.parent_path() / "link-probe";
  if (!MakeLink(file, link)) return false;
  const bool seen = platform::LookBelow(file.parent_path().wstring(), L"link-probe") == platform::EntryKind::kLink;
  std::error_code ec;
  std::filesystem::remove(link, ec);
  return seen;
}
