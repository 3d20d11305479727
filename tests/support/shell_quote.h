// A string as one word of a command of the Linux shell, whatever it holds.
#pragma once

#include <string>

inline std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}
