#include <string>
#include <vector>

#include "platform/elevation.h"
#include "platform/text.h"
#include "ui/app.h"
#include "ui/run_mode.h"

int main(int argc, char** argv) {
  std::vector<std::wstring> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(platform::AnsiToWide(argv[i]));
  // The runs an elevated updater makes work in its own program folder, set before
  // anything else; without it, it does nothing (exit code 8, as a failed
  // installation).
  if (IsElevatedCommand(arguments) && !platform::EnterElevatedProcess()) return 8;
  return AppMain(arguments);
}
