// The program's entry on Windows: the platform is set up in this order before
// the portable run (ui/app.h) and released after it.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/elevation.h"
#include "platform/win32/app_module.h"
#include "ui/app.h"
#include "ui/run_mode.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
  // The command line as the system splits it, without the program's name.
  std::vector<std::wstring> arguments;
  int count = 0;
  if (wchar_t** split = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
    for (int i = 1; i < count; ++i) arguments.emplace_back(split[i]);
    ::LocalFree(split);
  }
  // The install-only run and the taking back are started elevated: before anything loads a
  // library or looks at a file, the library search is restricted to the
  // system folder and the program folder becomes the current directory.
  // Without that it does nothing (exit code 8, as a failed installation).
  if (IsElevatedCommand(arguments) && !platform::EnterElevatedProcess()) return 8;

  // COM for the run (the shell's open needs it); the result is not examined.
  ::CoInitialize(nullptr);
  // Settles the window system's per-thread state before any window exists.
  ::DefWindowProcW(nullptr, 0, 0, 0);
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = 8;  // the structure's size
  controls.dwICC = ICC_BAR_CLASSES;
  ::InitCommonControlsEx(&controls);
  platform::win32::Module().Init(instance, showCommand);

  const int code = AppMain(arguments);

  platform::win32::Module().Term();
  ::CoUninitialize();
  return code;
}
