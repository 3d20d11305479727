/*
 * Reads the updater's command line into a RunRequest and builds the command lines that the updater
 * hands to its elevated instance. StagedInstallArguments and ParseStaged must stay each other's
 * inverse: the size travels as plain decimal digits and the signature bytes as lowercase
 * hexadecimal. Any argument that ReadSize or ReadHex cannot read in full makes the whole request
 * kUsage.
 */
#include "ui/run_mode.h"

#include <optional>

const wchar_t kUsageText[] =
    L"用法：Updater [--check | --silent [--close]]\n"
    L"  不带参数       显示更新窗口\n"
    L"  --check        只检查是否有新版本，不显示窗口\n"
    L"  --silent       无人值守更新：检查、下载并安装，不显示窗口，不启动主程序\n"
    L"  --close        与 --silent 同用：主程序正在运行时先将其关闭\n"
    L"退出码：0 有新版本（--check）或已安装（--silent），3 无需更新，4 主程序正在运行，\n"
    L"5 配置错误，6 检查失败，7 下载失败或更新包被拒绝，8 解压或安装失败（已恢复），\n"
    L"9 另一个更新程序正在运行，64 参数错误\n";

namespace {

// Larger than any signature file the check's reply can carry.
constexpr std::size_t kMaxSignatureBytes = 8192;

// Only 1 to 18 decimal digits are taken, so value * 10 cannot overflow an int64 (18 nines stay
// below 9.22e18). Signs, spaces and exponents are refused; for example "4096" gives 4096 and "-1"
// gives nullopt.
std::optional<std::int64_t> ReadSize(const std::wstring& text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::int64_t value = 0;
  for (const wchar_t c : text) {
    if (c < L'0' || c > L'9') return std::nullopt;
    value = value * 10 + (c - L'0');
  }
  return value;
}

// Two lowercase hex digits make each byte, matching kDigits in StagedInstallArguments, so
// uppercase is refused. For example "0aff" gives the bytes 0x0A and 0xFF. Odd lengths and more
// than kMaxSignatureBytes bytes give nullopt.
std::optional<std::string> ReadHex(const std::wstring& text) {
  if (text.empty() || text.size() % 2 != 0 || text.size() / 2 > kMaxSignatureBytes) return std::nullopt;
  const auto digit = [](wchar_t c) {
    return c >= L'0' && c <= L'9' ? c - L'0' : c >= L'a' && c <= L'f' ? c - L'a' + 10 : -1;
  };
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = digit(text[i]);
    const int low = digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes += static_cast<char>(high * 16 + low);
  }
  return bytes;
}

// --install-staged <package> --version <v> --size <n> --signature <hex>,
// in this order and nothing else.
RunRequest ParseStaged(const std::vector<std::wstring>& arguments) {
  // The positions are fixed: 0 is the option, 1 the package, 2 "--version", 3 the version, 4
  // "--size", 5 the size, 6 "--signature" and 7 the hex. That makes exactly eight entries, and an
  // empty package or version is refused.
  const RunRequest usage{RunMode::kUsage, false, {}};
  if (arguments.size() != 8 || arguments[2] != L"--version" || arguments[4] != L"--size" ||
      arguments[6] != L"--signature" || arguments[1].empty() || arguments[3].empty())
    return usage;
  const auto size = ReadSize(arguments[5]);
  const auto signature = ReadHex(arguments[7]);
  if (!size || !signature) return usage;
  // closeMain is true, so a running main program is closed rather than waited for.
  return {RunMode::kInstallStaged, true, {arguments[1], arguments[3], *size, *signature}};
}

}  // namespace

std::vector<std::wstring> StagedInstallArguments(const StagedRelease& release) {
  // Each byte is split into its high and low nibble; for example the byte 0xA7 becomes "a7".
  static const wchar_t kDigits[] = L"0123456789abcdef";
  std::wstring hex;
  for (const char c : release.signature) {
    const auto byte = static_cast<unsigned char>(c);
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return {L"--install-staged", release.package, L"--version", release.version,
          L"--size", std::to_wstring(release.size), L"--signature", hex};
}

std::vector<std::wstring> RecoverInstallArguments() { return {L"--recover-install"}; }

// Only the first word is looked at, so a malformed elevated command still counts here and
// ParseRunRequest then turns it into kUsage.
bool IsElevatedCommand(const std::vector<std::wstring>& arguments) {
  return !arguments.empty() && (arguments[0] == L"--install-staged" || arguments[0] == L"--recover-install");
}

RunRequest ParseRunRequest(const std::vector<std::wstring>& arguments) {
  if (!arguments.empty() && arguments[0] == L"--install-staged") return ParseStaged(arguments);
  if (!arguments.empty() && arguments[0] == L"--recover-install")
    return {arguments.size() == 1 ? RunMode::kRecover : RunMode::kUsage, false, {}};
  bool check = false;
  bool silent = false;
  bool close = false;
  for (const std::wstring& argument : arguments) {
    bool* flag = argument == L"--check" ? &check : argument == L"--silent" ? &silent : argument == L"--close" ? &close
                                                                                                              : nullptr;
    // An unknown argument, or a flag given twice such as "--silent --silent", makes the request
    // kUsage.
    if (flag == nullptr || *flag) return {RunMode::kUsage, false, {}};
    *flag = true;
  }
  // --check excludes the other two flags, and --close is only accepted beside --silent.
  if (check && (silent || close)) return {RunMode::kUsage, false, {}};
  if (check) return {RunMode::kCheck, false, {}};
  if (silent) return {RunMode::kSilent, close, {}};
  if (close) return {RunMode::kUsage, false, {}};
  return {RunMode::kDialog, false, {}};
}

const char* RunModeWord(RunMode mode) {
  switch (mode) {
    case RunMode::kDialog:
      return "dialog";
    case RunMode::kCheck:
      return "check";
    case RunMode::kSilent:
      return "silent";
    case RunMode::kUsage:
      return "usage";
    case RunMode::kInstallStaged:
      return "install-staged";
    case RunMode::kRecover:
      return "recover";
  }
  // Reached only for a value outside the enum's named cases.
  return "unknown";
}
