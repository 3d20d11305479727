// Recovery at start: an installation that did not end - the process was
// killed, the machine lost power, or its own rollback failed - is taken back
// before anything else happens.
#pragma once

#include <string>

namespace install {

// Takes back every unfinished installation whose journal lies in the folder
// `downloadFolder` (relative to the current directory, the program folder;
// see install_journal.h), and marks each journal taken back. A missing folder
// holds none. 0 when there was nothing to take back or all of it is back on
// disk; COPY_FAILED when a journal cannot be read (a damaged or foreign one
// is never acted on; nor is the journal of an installation another updater
// is making right now), or a step cannot be undone: the journal then stays
// for the next start. The folder that cannot be listed counts as failed too, as
// it may hide a journal, and so does a `downloadFolder` that is a link, whose
// journals would name another folder's backups.
int RecoverInstall(const std::wstring& downloadFolder);

}  // namespace install
