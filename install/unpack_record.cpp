#include "install/unpack_record.h"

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

void UnpackRecord::RemoveAll() {
  for (auto it = m_files.rbegin(); it != m_files.rend(); ++it) platform::RemoveFile(*it);
  // A folder is recorded after the folder that holds it, so the newest first
  // empties each before its parent.
  for (auto it = m_folders.rbegin(); it != m_folders.rend(); ++it) platform::RemoveFolder(*it);
  m_files.clear();
  m_folders.clear();
  m_known.clear();
}

}  // namespace install
