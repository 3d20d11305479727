// Runs a program of this build to its end and tells how it ended, on both
// platforms. The program is named by the path the build gives it (a Linux
// path; under wine it is turned into the Windows path that reaches it).
#pragma once

#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>
extern char** environ;
#endif

// How a program ended: by itself with an exit code, or killed.
struct ProgramEnd {
  bool killed = false;  // ended from outside (POSIX: a signal; Windows: exit code 137)
  int code = -1;        // its exit code, when it ended by itself
};

inline ProgramEnd RunProgram(const std::string& program, const std::vector<std::string>& args) {
  ProgramEnd end;
#ifdef _WIN32
  std::wstring exe(program.begin(), program.end());
  using Convert = WCHAR*(CDECL*)(LPCSTR);
  const auto convert = reinterpret_cast<Convert>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
  if (convert != nullptr) {
    if (WCHAR* dos = convert(program.c_str())) {
      exe = dos;
      ::HeapFree(::GetProcessHeap(), 0, dos);
    }
  }
  std::wstring line = L"\"" + exe + L"\"";
  for (const std::string& a : args) line += L" \"" + std::wstring(a.begin(), a.end()) + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return end;
  ::WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(pi.hProcess, &code);
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  end.killed = code == 137;
  end.code = static_cast<int>(code);
#else
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return end;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return end;
  end.killed = WIFSIGNALED(status);
  end.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
  return end;
}
