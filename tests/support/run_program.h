// Runs a program of this build, to its end or until the test kills it, and
// tells how it ended, on both platforms. The program is named by the path the
// build gives it (a Linux path; under wine it is turned into the Windows path
// that reaches it).
#pragma once

#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
extern char** environ;
#endif

// How a program ended: by itself with an exit code, or killed.
struct ProgramEnd {
  bool killed = false;  // ended from outside (POSIX: a signal; Windows: exit code 137)
  int code = -1;        // its exit code, when it ended by itself
};

// A program of this build started and left running, so that a test can end
// it from outside as a crash or a killed task would. Killed when the object
// goes, if it still runs.
class RunningProgram {
 public:
  RunningProgram() = default;
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;
  ~RunningProgram() { Kill(); }

  bool Start(const std::string& program, const std::vector<std::string>& args) {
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
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
    ::CloseHandle(pi.hThread);
    m_process = pi.hProcess;
    return true;
#else
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    return ::posix_spawn(&m_pid, program.c_str(), nullptr, nullptr, argv.data(), environ) == 0;
#endif
  }

  // Whether it still runs; false once it has ended (it is not reaped here).
  bool Running() const {
#ifdef _WIN32
    return m_process != nullptr && ::WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT;
#else
    siginfo_t info{};
    return m_pid > 0 && ::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
#endif
  }

  // Waits for it to end by itself and tells how it ended.
  ProgramEnd Wait() {
    ProgramEnd end;
#ifdef _WIN32
    if (m_process == nullptr) return end;
    ::WaitForSingleObject(m_process, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(m_process, &code);
    ::CloseHandle(m_process);
    m_process = nullptr;
    end.killed = code == 137;
    end.code = static_cast<int>(code);
#else
    if (m_pid <= 0) return end;
    int status = 0;
    const pid_t got = ::waitpid(m_pid, &status, 0);
    m_pid = 0;
    if (got <= 0) return end;
    end.killed = WIFSIGNALED(status);
    end.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    return end;
  }

  // Ends it at once, without letting it run another instruction of its own
  // (POSIX: SIGKILL; Windows: TerminateProcess with exit code 137), and waits
  // until the system has taken it away.
  ProgramEnd Kill() {
#ifdef _WIN32
    if (m_process != nullptr) ::TerminateProcess(m_process, 137);
#else
    if (m_pid > 0) ::kill(m_pid, SIGKILL);
#endif
    return Wait();
  }

 private:
#ifdef _WIN32
  HANDLE m_process = nullptr;
#else
  pid_t m_pid = 0;
#endif
};

inline ProgramEnd RunProgram(const std::string& program, const std::vector<std::string>& args) {
  RunningProgram running;
  if (!running.Start(program, args)) return {};
  return running.Wait();
}
