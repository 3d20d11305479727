// Elevation through the shell's "runas" verb: the system asks for consent
// (or for an administrator's password) and starts the program elevated.
#include "platform/elevation.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include "platform/files.h"

namespace platform {

namespace {

// One argument quoted so that CommandLineToArgvW gives it back unchanged:
// backslashes are doubled only where a quote follows them.
std::wstring QuoteArgument(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L'"';
}

bool OwnExecutable(std::wstring& path) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return false;
    if (length < buffer.size()) {
      buffer.resize(length);
      path = buffer;
      return true;
    }
    if (buffer.size() >= 32768) return false;
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

bool ElevationAvailable() { return true; }

ElevationResult RunSelfElevated(const std::vector<std::wstring>& arguments, const std::wstring& folder,
                                WindowHandle owner, std::uint32_t& exitCode) {
  exitCode = 0;
  std::wstring program;
  if (!OwnExecutable(program)) return ElevationResult::kFailed;
  std::wstring parameters;
  for (const std::wstring& argument : arguments) {
    if (!parameters.empty()) parameters += L' ';
    parameters += QuoteArgument(argument);
  }
  // The shell wants COM on the calling thread, which may be a thread of its
  // own that waits here.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  struct ComScope {
    bool held;
    ~ComScope() {
      if (held) ::CoUninitialize();
    }
  } comScope{SUCCEEDED(com)};
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  // Owned by the dialog, the prompt comes to the front instead of waiting
  // in the task bar.
  info.hwnd = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(owner));
  info.lpVerb = L"runas";
  info.lpFile = program.c_str();
  info.lpParameters = parameters.c_str();
  info.lpDirectory = folder.c_str();
  info.nShow = SW_HIDE;
  if (!::ShellExecuteExW(&info)) return ::GetLastError() == ERROR_CANCELLED ? ElevationResult::kDeclined
                                                                            : ElevationResult::kFailed;
  if (info.hProcess == nullptr) return ElevationResult::kFailed;
  DWORD code = 0;
  const bool ended = ::WaitForSingleObject(info.hProcess, INFINITE) == WAIT_OBJECT_0 &&
                     ::GetExitCodeProcess(info.hProcess, &code);
  ::CloseHandle(info.hProcess);
  if (!ended) return ElevationResult::kFailed;
  exitCode = code;
  return ElevationResult::kExited;
}

bool OwnProgramFolder(std::wstring& folder) {
  folder.clear();
  std::wstring program;
  if (!OwnExecutable(program)) return false;
  const std::size_t separator = program.find_last_of(L"\\/");
  if (separator == std::wstring::npos) return false;
  folder = program.substr(0, separator);
  return true;
}

bool EnterElevatedProcess() {
  // Libraries come from the system folder only: neither the current
  // directory nor the folders of PATH, where the user may have put a copy.
  // (The executable's own folder is the program folder, which the user cannot
  // write, but nothing of the updater's is loaded from there either.)
  if (!::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) return false;
  ::SetDllDirectoryW(L"");
  ::SetSearchPathMode(BASE_SEARCH_PATH_ENABLE_SAFE_SEARCHMODE | BASE_SEARCH_PATH_PERMANENT);
  std::wstring folder;
  return OwnProgramFolder(folder) && ::SetCurrentDirectoryW(folder.c_str());
}

}  // namespace platform
