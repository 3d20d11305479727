// The thin layer through which the package is read: a zip archive opened by
// file name, its entries queried one by one and written out as files.
//
// Call order: OpenArchive; GetEntryInfo(-1) for the number of entries; per
// entry GetEntryInfo and (for most) ExtractEntry; CloseArchive, which the
// destructor also does. CheckEntries may come first to look at every entry
// before anything is written.
//
// The central directory is walked once, in order, as far as the entries asked
// for: each entry's central record and local header are read and checked the
// first time the entry is needed, and what they say is remembered. Extracting
// an entry then reads only its data, straight from where the walk found it.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "install/zip_entry_info.h"
#include "platform/archive_file.h"

namespace platform {
class OutputFile;
}

namespace install {

class ArchiveReadCache;
class UnpackRecord;

// Results of the entry operations; 0 = success.
inline constexpr int kArchiveOk = 0;
inline constexpr int kArchiveCannotCreate = 0x200;  // the output file cannot be created
inline constexpr int kArchiveDataError = 0x400;     // reading, inflating, checking or writing the data failed
inline constexpr int kArchiveCorrupt = 0x700;       // broken structure, or a method we cannot unpack
inline constexpr int kArchiveReadError = 0x800;     // the archive file could not be read
inline constexpr int kArchiveBadIndex = 0x10000;    // no entry of that index

// An entry's data is read from the archive in pieces of this size, and
// inflated into pieces of the same size.
inline constexpr size_t kArchiveChunk = 16384;

class ArchiveReader {
 public:
  ArchiveReader();
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;
  ~ArchiveReader();

  // Opens the archive at `path` (relative paths resolve against the current
  // directory) and records the current directory as the root folder for
  // directory entries. False when the file cannot be opened, is no zip archive
  // or the current directory cannot be read.
  bool OpenArchive(const std::wstring& path);

  // Index -1: `info` holds the number of entries in its index field, all else
  // empty. Otherwise the entry's record, checked against its local header
  // (kArchiveCorrupt on disagreement, for a method other than stored (0) or
  // deflate (8), for an encrypted entry, for a stored one whose two sizes
  // differ and for data that would run past the end of the file;
  // kArchiveReadError when the archive cannot be read there), with the times
  // of an extended-timestamp block applied. The name is decoded as the
  // central record says (DecodeEntryName in zip_entry_info.h): the UTF-8 name
  // of a Unicode Path block that matches it, else UTF-8 when the entry is
  // flagged so, else the system's code page; kArchiveCorrupt when that name
  // cannot be decoded unchanged.
  int GetEntryInfo(int index, ZipEntryInfo& info);

  // Looks at every entry as GetEntryInfo does and at how they lie in the
  // file: kArchiveCorrupt when the bytes of two entries (local header, name,
  // extra field and data) overlap - several central records pointing at one
  // local entry, or an entry's data running into another - since such an
  // archive unpacks to far more than it holds. Otherwise 0, or the code of the
  // first entry that fails. Nothing is written.
  int CheckEntries();

  // A directory entry (attribute 0x10, or a name ending in a separator):
  // creates the single folder root folder + stored name (one trailing
  // separator removed) if no folder is there; its outcome is ignored and the
  // result is 0. A file entry: writes its data to `outputName` (relative to
  // the current directory or absolute; its folders must exist), replacing what
  // is there, with the entry's attributes, permissions and times.
  // kArchiveCannotCreate when the file cannot be created; kArchiveDataError
  // when reading, inflating or writing fails, or when the data does not match
  // the stored size and CRC-32 - the partly written file then stays. Never
  // more than the stored uncompressed size is written: inflating stops as soon
  // as the data would pass it. An archive that CheckEntries refuses for its
  // layout extracts nothing: the same code.
  // With a `record`, the file or folder made is recorded in it.
  int ExtractEntry(int index, const std::wstring& outputName, UnpackRecord* record = nullptr);

  // Reads the data of the file entry `index` into `bytes`, checked as
  // ExtractEntry checks what it writes (stored size and CRC-32): for what the
  // updater reads itself rather than unpacks, such as a package's manifest.
  // kArchiveDataError, with `bytes` empty, also for a folder entry and for
  // one that holds more than `limit` bytes.
  int ReadEntry(int index, std::string& bytes, uint64_t limit);

  void CloseArchive();
  bool IsOpen() const { return m_hZip != nullptr; }

 private:
  // What the walk learned of one entry.
  struct Entry {
    int code = kArchiveOk;  // nonzero: the entry cannot be unpacked, and why
    ZipEntryInfo info;
    uint32_t method = 0;
    uint32_t crc = 0;
    uint64_t headerOffset = 0;  // where its local header begins in the file
    uint64_t dataOffset = 0;    // where its data begins
  };

  int Reach(int index);
  Entry ReadCurrentEntry(int index);
  int CheckLayout();
  int ExtractFolder(const ZipEntryInfo& info, UnpackRecord* record);
  int ExtractFile(const Entry& entry, const std::wstring& outputName, UnpackRecord* record);
  // Takes each piece of an entry's data as it is read; false stops the read.
  using DataSink = std::function<bool(const char* data, size_t size)>;
  int CopyStored(const Entry& entry, const DataSink& write, uint32_t& crc);
  int CopyDeflated(const Entry& entry, const DataSink& write, uint32_t& crc);

  platform::ArchiveFile m_file;
  std::unique_ptr<ArchiveReadCache> m_cache;
  void* m_hZip = nullptr;
  std::wstring m_strRootDir;
  int m_nEntries = 0;
  std::vector<Entry> m_entries;  // the entries walked so far, in order
  int m_nWalkError = 0;          // what ended the walk early; 0 = none yet
  int m_nLayout = -1;            // result of CheckLayout; -1 = not known yet
  std::vector<char> m_name;
  std::vector<unsigned char> m_extra;  // the central record's extra field
  std::vector<char> m_in;
  std::vector<char> m_out;
  z_stream m_inflater{};
  bool m_bInflaterReady = false;
};

}  // namespace install
