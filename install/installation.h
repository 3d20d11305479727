// One installation: the version folder laid over the program folder, with a
// journal (install_journal.h) that lets it be taken back at any moment, and
// the settings file written at its end covered by the same journal.
#pragma once

#include <string>
#include <vector>

#include "install/install_journal.h"
#include "install/package_entries.h"
#include "install/patch/delta_manifest.h"

namespace install {

class Installation {
 public:
  Installation() = default;
  Installation(const Installation&) = delete;
  Installation& operator=(const Installation&) = delete;
  // An installation neither committed nor taken back stays as it is on
  // disk, journal included, for the next start to take back.
  ~Installation() = default;

  // Copies the package's `entries`, unpacked in `versionDir`, over
  // `programDir` (absolute paths; the version folder lies below the program
  // folder, in the updater's "download" folder): folders are created before
  // their content, files replace what is there (also read-only ones), entries
  // inside folders whose name begins with "." are skipped, files whose name
  // begins with "." are copied; nothing in the program folder that the
  // package lacks is touched, and nothing in the version folder that the
  // package did not hold is installed. Before anything is written, the whole
  // list is planned and checked (install_plan.h) - every path within
  // kMaxPath, nothing of the wrong kind and no link in the way, room on the
  // program folder's disk for the new files - and every step written to the
  // journal and flushed. Each path is looked at again, without following
  // links, right before it is written. Every installed file and its folder
  // are on disk when this returns 0. COPY_FAILED when any of it fails; the
  // program folder is then as it was (or, where even that failed, the journal
  // stays for the next start).
  // A delta's `removals` are moved into the backup folder (see PlanInstall).
  int Install(const std::wstring& programDir, const std::wstring& versionDir, const PackageEntries& entries,
              const std::vector<DeltaRemoval>& removals = {});

  // Before the settings file `file` (relative to the program folder) is
  // written: the journal records it and its content is kept, so that taking
  // the installation back restores it as it is now. 0, or COPY_FAILED with
  // the installation taken back.
  int KeepSettings(const std::wstring& file);

  // After everything is written: the settings file is flushed and the journal
  // marked finished, and from then on the installation stays. 0, or
  // COPY_FAILED with the installation taken back.
  int Commit();

  // Takes the installation back (also after a failure of the caller's own,
  // such as a settings write). 0 when the program folder and the settings
  // file are as they were; COPY_FAILED when that failed (the journal then
  // stays for the next start).
  int RollBack();

 private:
  int Fail();

  std::wstring m_strProgramDir;
  std::wstring m_strSettingsFile;
  InstallJournal m_journal;
  std::vector<JournalStep> m_steps;  // every step written to the journal
  bool m_bOpen = false;              // begun, and neither committed nor taken back
};

}  // namespace install
