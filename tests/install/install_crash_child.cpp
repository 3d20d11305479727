// The end of an update as the updater runs it, in a process of its own so that
// a test can kill it after any step (install/fault_seam.h): the version folder
// installed over the current directory (the program folder), the settings
// file kept, two values written into it, the installation committed. Or the
// start of the next run: taking back what such a process left.
//   install_crash_child install <step> <version folder> [uncommitted]
//   install_crash_child recover <step>
// <step> 0 runs to the end; "uncommitted" ends the process before the commit.
// Exit codes: 0 done, 3 the installation failed, 4 the recovery failed,
// 5 ended before the commit, 2 usage.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "config/zt_config.h"
#include "install/fault_seam.h"
#include "install/installation.h"
#include "install/patch/apply_delta.h"
#include "install/recovery.h"
#include "platform/files.h"
#include "platform/text.h"
#include "support/folder_entries.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  install::fault::CrashAfterStep(std::atoi(argv[2]));
  if (mode == "recover") return install::RecoverInstall(L"download") == 0 ? 0 : 4;
  if (mode != "install" || argc < 4) return 2;

  std::wstring programDir;
  if (!platform::GetCurrentFolder(programDir)) return 3;
  const std::wstring settings = std::wstring(L".") + platform::kPathSeparator + L"update.cfg";
  install::Installation installation;
  const std::wstring version = platform::AnsiToWide(argv[3]);
  // What the unpacking would have listed, and a delta's patches applied as
  // the unpacking applies them.
  install::PackageEntries entries = FolderEntries(std::filesystem::path(version));
  std::vector<install::DeltaRemoval> removals;
  if (install::ApplyDelta(programDir, version, entries, removals) != install::kDeltaOk) return 3;
  if (installation.Install(programDir, version, entries, removals) != 0) return 3;
  if (installation.KeepSettings(settings) != 0) return 3;
  CZtConfig config;
  if (config.Load(settings) != 1) return 3;
  // Each write is a step of its own: the process may die between them.
  if (!config.WriteValue(L"VERSION", L"LOCAL_VERSION", L"2.0")) return 3;
  install::fault::StepTaken();
  if (!config.WriteValue(L"SECURITY", L"RELEASE_TIME", L"1714564800")) return 3;
  install::fault::StepTaken();
  if (argc > 4 && std::string(argv[4]) == "uncommitted") return 5;
  return installation.Commit() == 0 ? 0 : 3;
}
