// Text for whoever started the program from a command line.
//
// POSIX writes UTF-8 to the standard error stream. Windows writes to the
// standard error handle when the program has one (a console, a file or a
// pipe; UTF-8 unless it is a console), else to the console of the program
// that started it, when that has one. Without any of these the text goes
// nowhere; nothing here fails the caller.
#pragma once

#include <string>

namespace platform {

void WriteToErrorStream(const std::wstring& text);

}  // namespace platform
