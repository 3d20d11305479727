#include "install/install_files.h"

#include "install/installation.h"
#include "platform/files.h"

namespace install {

int InstallFiles(const std::wstring& sourceDir, const PackageEntries& entries,
                 const std::vector<DeltaRemoval>& removals) {
  std::wstring current;
  // Without the program folder the files would be laid over the root.
  if (!platform::GetCurrentFolder(current)) return COPY_FAILED;
  Installation installation;
  if (const int rc = installation.Install(current, sourceDir, entries, removals)) return rc;
  return installation.Commit();
}

}  // namespace install
