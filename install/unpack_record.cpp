#include "install/unpack_record.h"

#include "install/path_below.h"
#include "platform/files.h"

namespace install {

UnpackRecord::~UnpackRecord() { RemoveAll(); }

void UnpackRecord::FileCreated(const std::wstring& path) { m_files.push_back(path); }

void UnpackRecord::FolderCreated(const std::wstring& dir) {
  m_folders.push_back(dir);
  m_known.insert(dir);
}

void UnpackRecord::Keep() {
  m_files.clear();
  m_folders.clear();
}

bool UnpackRecord::StillOurs(const std::wstring& path, bool folder) const {
  const std::wstring relative = RelativeBelow(m_base, path);
  // The base itself and what lies above it are removed by name: removing a
  // file or an empty folder never follows a link at its own place.
  if (m_base.empty() || relative.empty()) return true;
  const platform::EntryKind kind = platform::LookBelow(m_base, relative);
  return folder ? kind == platform::EntryKind::kFolder
                : kind == platform::EntryKind::kFile || kind == platform::EntryKind::kLink;
}

void UnpackRecord::RemoveAll() {
  for (auto it = m_files.rbegin(); it != m_files.rend(); ++it)
    if (StillOurs(*it, false)) platform::RemoveFile(*it);
  // A folder is recorded after the folder that holds it, so the newest first
  // empties each before its parent.
  for (auto it = m_folders.rbegin(); it != m_folders.rend(); ++it)
    if (StillOurs(*it, true)) platform::RemoveFolder(*it);
  m_files.clear();
  m_folders.clear();
  m_known.clear();
}

}  // namespace install
