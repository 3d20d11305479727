#include "ui/run_mode.h"

const wchar_t kUsageText[] =
    L"用法：Updater [--check | --silent [--close]]\n"
    L"  不带参数       显示更新窗口\n"
    L"  --check        只检查是否有新版本，不显示窗口\n"
    L"  --silent       无人值守更新：检查、下载并安装，不显示窗口，不启动主程序\n"
    L"  --close        与 --silent 同用：主程序正在运行时先将其关闭\n"
    L"退出码：0 有新版本（--check）或已安装（--silent），3 无需更新，4 主程序正在运行，\n"
    L"5 配置错误，6 检查失败，7 下载失败或更新包被拒绝，8 解压或安装失败（已恢复），\n"
    L"9 另一个更新程序正在运行，64 参数错误\n";

RunRequest ParseRunRequest(const std::vector<std::wstring>& arguments) {
  bool check = false;
  bool silent = false;
  bool close = false;
  for (const std::wstring& argument : arguments) {
    bool* flag = argument == L"--check" ? &check : argument == L"--silent" ? &silent : argument == L"--close" ? &close
                                                                                                              : nullptr;
    if (flag == nullptr || *flag) return {RunMode::kUsage, false};
    *flag = true;
  }
  if (check && (silent || close)) return {RunMode::kUsage, false};
  if (check) return {RunMode::kCheck, false};
  if (silent) return {RunMode::kSilent, close};
  if (close) return {RunMode::kUsage, false};
  return {RunMode::kDialog, false};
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
  }
  return "unknown";
}
