// What one unpacking has made in the version folder, so that a failed one
// leaves nothing of its own behind: a disk that filled up is free again, and a
// half-unpacked tree is not mistaken for a whole one.
//
// Files are recorded once created (also where they replaced a file of an
// earlier attempt: that file is gone either way), folders once this run made
// them. Unless the run keeps what it made, the record takes it all away again
// when it ends. Files and folders that were there before and that this run did
// not replace - the package among them - are never touched. Paths below the
// record's base folder are removed only when they are still reached without a
// link and are of the kind recorded, so that a link put in their place never
// leads the removal elsewhere.
#pragma once

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace install {

class UnpackRecord {
 public:
  // `base`: the folder the recorded paths lie in or below (empty: none).
  explicit UnpackRecord(std::wstring base = {}) : m_base(std::move(base)) {}
  void SetBase(const std::wstring& base) { m_base = base; }
  UnpackRecord(const UnpackRecord&) = delete;
  UnpackRecord& operator=(const UnpackRecord&) = delete;
  // Removes what was recorded unless Keep was called.
  ~UnpackRecord();

  void FileCreated(const std::wstring& path);
  void FolderCreated(const std::wstring& dir);

  // Folders this run has already made or looked at, so that the many entries
  // of one folder do not ask the file system about it again and again.
  bool IsKnownFolder(const std::wstring& dir) const { return m_known.count(dir) != 0; }
  void KnownFolder(const std::wstring& dir) { m_known.insert(dir); }

  // The run succeeded: what it made stays.
  void Keep();
  // Removes every recorded file, then every recorded folder that is empty by
  // then, newest first. What cannot be removed stays; the record is empty
  // afterwards.
  void RemoveAll();

 private:
  bool StillOurs(const std::wstring& path, bool folder) const;

  std::wstring m_base;
  std::vector<std::wstring> m_files;
  std::vector<std::wstring> m_folders;
  std::unordered_set<std::wstring> m_known;
};

}  // namespace install
