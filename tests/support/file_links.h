// Symbolic links made by the tests. POSIX makes them by the system call.
// Under wine a Windows program cannot make one (CreateSymbolicLinkW does
// nothing there), but wine shows the links of the Unix side to it - a link to
// a folder as a reparse point - and runs Unix programs, so the system's own
// ln makes them.
#pragma once

#include <filesystem>

#ifdef _WIN32
#include <windows.h>

#include <string>
#endif

// Makes `link` a symbolic link to `target` (an absolute path). False when it
// could not be made.
inline bool MakeLink(const std::filesystem::path& target, const std::filesystem::path& link) {
#ifdef _WIN32
  using UnixName = char*(__cdecl*)(const wchar_t*);
  const auto unixName =
      reinterpret_cast<UnixName>(::GetProcAddress(::GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name"));
  if (unixName == nullptr) return false;
  const auto spell = [&](const std::filesystem::path& p) {
    char* name = unixName(std::filesystem::absolute(p).c_str());
    if (name == nullptr) return std::string();
    std::string out = "\"" + std::string(name) + "\"";
    ::HeapFree(::GetProcessHeap(), 0, name);
    return out;
  };
  const std::string command = "/bin/ln -sn " + spell(target) + " " + spell(link);
  std::wstring wide(command.begin(), command.end());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, wide.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return false;
  ::WaitForSingleObject(process.hProcess, 30000);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  // (The exit code wine reports for a Unix program says nothing; the link does.)
  return ::GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES;
#else
  std::error_code ec;
  std::filesystem::create_symlink(target, link, ec);
  return !ec;
#endif
}
