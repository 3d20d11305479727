/*
 * Reads a file at any offset through a Windows handle kept as an integer. Open closes any earlier
 * file, then records the new handle and its size; ReadAt reads in positioned pieces until the
 * request is filled or the file ends; Close releases the handle and zeroes the size.
 */
#include "platform/archive_file.h"

#include <windows.h>

namespace platform {

namespace {

HANDLE Native(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

bool ArchiveFile::Open(const std::wstring& path) {
  Close();
  if (path.empty()) return false;
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size{};
  // A folder opens only with backup semantics, so whatever opened is a file.
  if (!::GetFileSizeEx(file, &size)) {
    ::CloseHandle(file);
    return false;
  }
  m_hFile = reinterpret_cast<std::intptr_t>(file);
  m_nSize = static_cast<std::uint64_t>(size.QuadPart);
  return true;
}

std::int64_t ArchiveFile::ReadAt(std::uint64_t offset, void* buffer, std::size_t size) {
  if (!IsOpen()) return -1;
  char* p = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    const std::uint64_t at = offset + done;
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(at);
    position.OffsetHigh = static_cast<DWORD>(at >> 32);
    const std::size_t rest = size - done;
    // ReadFile takes a DWORD count, so requests are split into pieces of at most 1 GiB; a 3 GiB
    // read takes three calls.
    const DWORD piece = rest > 0x40000000 ? 0x40000000 : static_cast<DWORD>(rest);
    DWORD got = 0;
    if (!::ReadFile(Native(m_hFile), p + done, piece, &got, &position)) {
      // End of file stops the loop early, and the bytes read so far are returned, so a short count
      // means the end was reached.
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      return -1;
    }
    if (got == 0) break;
    done += got;
  }
  return static_cast<std::int64_t>(done);
}

void ArchiveFile::Close() {
  if (!IsOpen()) return;
  ::CloseHandle(Native(m_hFile));
  m_hFile = kNoFile;
  m_nSize = 0;
}

}  // namespace platform
