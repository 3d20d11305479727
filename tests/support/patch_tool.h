// Deltas as the tests make them: patches by the zstd tool, made as deltas are
// published (level 19, a long-distance window large enough for the larger
// file), and hashes spelt as a delta's manifest spells them.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <filesystem>
#include <string>

#include "install/patch/delta_manifest.h"
#include "support/shell.h"

inline bool MakeZstdPatch(const std::filesystem::path& base, const std::filesystem::path& result,
                          const std::filesystem::path& patch) {
  const std::uint64_t larger = std::max(std::filesystem::file_size(base), std::filesystem::file_size(result));
  const int window = std::clamp(static_cast<int>(std::bit_width(larger)), 10, 31);
  return RunShell("zstd -q -19 --long=" + std::to_string(window) + " --patch-from=" + ShellQuoted(base) + " " +
                  ShellQuoted(result) + " -f -o " + ShellQuoted(patch)) == 0;
}

inline std::string HashHex(const install::FileHash& hash) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char b : hash) out += std::string{kDigits[b >> 4], kDigits[b & 15]};
  return out;
}
