#include <string>
#include <vector>

#include "platform/text.h"
#include "ui/app.h"

int main(int argc, char** argv) {
  std::vector<std::wstring> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(platform::AnsiToWide(argv[i]));
  return AppMain(arguments);
}
