// Keys and signatures made by the real minisign tool, as a publisher makes
// them. The tool runs on the Linux side, also for the Windows test programs.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/shell.h"
#include "support/temp_dir.h"

// One key pair without a password, in a folder of its own.
class MinisignKey {
 public:
  MinisignKey()
      : m_bMade(RunShell("minisign -G -W -p " + ShellQuoted(m_dir / "key.pub") + " -s " +
                         ShellQuoted(m_dir / "key.sec") + " >/dev/null 2>&1") == 0) {}

  bool Made() const { return m_bMade; }

  // The base64 line of the public key file, as update.cfg carries it.
  std::string PublicKeyLine() const {
    const std::string text = m_dir.Read("key.pub");
    const size_t start = text.find('\n') + 1;
    std::string line = text.substr(start, text.find('\n', start) - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }

  // Signs `file` into `signatureFile` with `trustedComment`; `legacy` makes
  // the old kind of signature over the file itself. The signature's text, or
  // empty when the tool failed.
  std::string Sign(const std::filesystem::path& file, const std::filesystem::path& signatureFile,
                   const std::string& trustedComment, bool legacy = false) const {
    const std::string command = "minisign -S" + std::string(legacy ? " -l" : "") + " -s " +
                                ShellQuoted(m_dir / "key.sec") + " -m " + ShellQuoted(file) + " -x " +
                                ShellQuoted(signatureFile) + " -t " + ShellQuote(trustedComment) + " >/dev/null 2>&1";
    if (RunShell(command) != 0) return {};
    std::ifstream in(signatureFile, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  TempDir m_dir;
  bool m_bMade;
};
