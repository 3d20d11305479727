/*
 * Reads a zip package for the installer: the file is opened through the read cache and the zip
 * library, then the central directory is walked lazily, one entry at a time as indices are asked
 * for. For each entry the walk keeps its decoded info, method, CRC and the offsets of its local
 * header and data. Extraction and ReadEntry use only those offsets, copying stored bytes or
 * inflating raw deflate data through the cache while checking size and CRC-32. Before any data is
 * read, CheckLayout walks every entry and refuses overlapping ones; it caches its result and the
 * walk's error until CloseArchive.
 */
#include "install/archive_reader.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "install/archive_io.h"
#include "install/dir_tree.h"
#include "install/entry_names.h"
#include "install/fault_seam.h"
#include "install/unpack_record.h"
#include "platform/files.h"

namespace install {

namespace {

constexpr uint32_t kMethodStored = 0;
constexpr uint32_t kMethodDeflate = 8;
constexpr uint32_t kFlagEncrypted = 0x0001;
constexpr uint64_t kLocalHeaderSize = 30;  // the fixed part, before name and extra field
constexpr size_t kLongestName = 0xFFFF;    // the name length is a 16-bit field
constexpr size_t kLongestExtra = 0xFFFF;   // so is the extra field's

// Reading the archive file itself failed, or its structure is broken.
int CodeOf(int minizipResult) { return minizipResult == UNZ_ERRNO ? kArchiveReadError : kArchiveCorrupt; }

// Clamps instead of wrapping, so an offset plus a huge size still compares above the file size: a
// = UINT64_MAX - 5 and b = 10 give UINT64_MAX, not 4.
uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

}  // namespace

// The name buffer holds one byte more than any 16-bit name length, so a full-length name fits
// whole; the data buffers are made once here and reused for every entry.
ArchiveReader::ArchiveReader()
    : m_name(kLongestName + 1), m_extra(kLongestExtra), m_in(kArchiveChunk), m_out(kArchiveChunk) {}

ArchiveReader::~ArchiveReader() {
  CloseArchive();
  if (m_bInflaterReady) inflateEnd(&m_inflater);
}

// Closes any open archive first, so one reader can be reused; if the zip structure fails, the
// cache and file opened here are released again and the reader stays closed.
bool ArchiveReader::OpenArchive(const std::wstring& path) {
  CloseArchive();
  std::wstring root;
  // Without the current directory, directory entries would land at the root.
  if (!platform::GetCurrentFolder(root)) return false;
  if (!m_file.Open(path)) return false;
  m_cache = std::make_unique<ArchiveReadCache>(m_file);
  unzFile zip = OpenZipArchive(*m_cache);
  unz_global_info64 global{};
  if (zip == nullptr || unzGetGlobalInfo64(zip, &global) != UNZ_OK) {
    if (zip != nullptr) unzClose(zip);
    m_cache.reset();
    m_file.Close();
    return false;
  }
  m_hZip = zip;
  // Indices are int, so the count is clamped: a count of 3,000,000,000 becomes INT_MAX, and
  // entries past it cannot be reached.
  m_nEntries = global.number_entry > INT_MAX ? INT_MAX : static_cast<int>(global.number_entry);
  // The root ends in one separator, so ExtractFolder can append a name directly.
  if (root.empty() || root.back() != platform::kPathSeparator) root += platform::kPathSeparator;
  m_strRootDir = root;
  return true;
}

// The zip handle goes before the cache and file it reads through; resetting the walk, its error
// and the layout result lets the next archive start fresh.
void ArchiveReader::CloseArchive() {
  if (m_hZip == nullptr) return;
  unzClose(m_hZip);
  m_hZip = nullptr;
  m_cache.reset();
  m_file.Close();
  m_nEntries = 0;
  m_entries.clear();
  m_nWalkError = 0;
  m_nLayout = -1;
}

// Describes the entry the zip library stands on; each failure sets the code and returns early, but
// the entry is still stored by Reach, so the walk goes on past it.
ArchiveReader::Entry ArchiveReader::ReadCurrentEntry(int index) {
  Entry entry;
  unz_file_info64 raw{};
  int rc = unzGetCurrentFileInfo64(m_hZip, &raw, m_name.data(), static_cast<uLong>(m_name.size()), m_extra.data(),
                                   static_cast<uLong>(m_extra.size()), nullptr, 0);
  if (rc != UNZ_OK) {
    entry.code = CodeOf(rc);
    return entry;
  }
  // Embedded zeros stay, so such names can be refused.
  const std::string name(m_name.data(), std::min<size_t>(raw.size_filename, m_name.size()));

  ZipEntryInfo& info = entry.info;
  info.index = index;
  // The name is the central record's, and so is the extra field that may
  // hold its Unicode Path: the block vouches for the bytes of the record it
  // lies in, and every name the package is judged by comes from one place.
  // The local header's copies are not looked at.
  if (!DecodeEntryName(name, static_cast<uint32_t>(raw.flag), m_extra.data(),
                       std::min<size_t>(raw.size_file_extra, m_extra.size()), info.name)) {
    entry.code = kArchiveCorrupt;
    return entry;
  }
  const uint32_t external = static_cast<uint32_t>(raw.external_fa);
  info.attributes = AttributesFromExternal(external);
  info.unixMode = external >> 16;
  info.accessTime = info.creationTime = info.modificationTime =
      DosDateTimeToFileTime(static_cast<uint32_t>(raw.dosDate));
  info.compressedSize = raw.compressed_size;
  info.uncompressedSize = raw.uncompressed_size;
  entry.method = static_cast<uint32_t>(raw.compression_method);
  entry.crc = info.crc = static_cast<uint32_t>(raw.crc);
  // Only stored and deflated, unencrypted entries are unpacked, and stored data is copied as is,
  // so its two sizes must agree.
  if ((entry.method != kMethodStored && entry.method != kMethodDeflate) || (raw.flag & kFlagEncrypted) ||
      (entry.method == kMethodStored && info.compressedSize != info.uncompressedSize)) {
    entry.code = kArchiveCorrupt;
    return entry;
  }

  // Opening the entry compares its local header with the central record; it
  // is opened raw, as only its place and its extra field are wanted here.
  rc = unzOpenCurrentFile2(m_hZip, nullptr, nullptr, 1);
  if (rc != UNZ_OK) {
    entry.code = CodeOf(rc);
    return entry;
  }
  // Called first without a buffer for the local extra field's length, then again to fill a buffer
  // of that length; a negative length or a short second read counts as a read error.
  const int extraSize = unzGetLocalExtrafield(m_hZip, nullptr, 0);
  std::vector<unsigned char> extra(extraSize > 0 ? static_cast<size_t>(extraSize) : 0);
  if (extraSize < 0 ||
      (extraSize > 0 && unzGetLocalExtrafield(m_hZip, extra.data(), static_cast<unsigned>(extra.size())) != extraSize)) {
    entry.code = kArchiveReadError;
  } else {
    ApplyExtendedTimestamp(extra.data(), extra.size(), info);
    entry.dataOffset = unzGetCurrentFileZStreamPos64(m_hZip);
    // The local header spans the fixed part, the name and the local extra field: data at 1000 with
    // a 20-byte name and 9 extra bytes gives a header at 941.
    const uint64_t header = kLocalHeaderSize + raw.size_filename + extra.size();
    entry.headerOffset = entry.dataOffset - header;
    // Data that would begin before its header or end past the file.
    if (entry.dataOffset < header || SaturatingAdd(entry.dataOffset, info.compressedSize) > m_file.Size())
      entry.code = kArchiveCorrupt;
  }
  // Closed on every path, after errors too, so the next step of the walk starts with no entry
  // open.
  unzCloseCurrentFile(m_hZip);
  return entry;
}

// Extends the walk until `index` is known; the first step goes to the first file, later ones to
// the next. A failed step is kept and returned for every later index beyond the walk, while
// entries already walked stay readable.
int ArchiveReader::Reach(int index) {
  if (m_hZip == nullptr || index < 0 || index >= m_nEntries) return kArchiveBadIndex;
  while (static_cast<int>(m_entries.size()) <= index) {
    if (m_nWalkError != 0) return m_nWalkError;
    const int rc = m_entries.empty() ? unzGoToFirstFile(m_hZip) : unzGoToNextFile(m_hZip);
    if (rc != UNZ_OK) {
      m_nWalkError = CodeOf(rc);  // also the end of the list before the count said
      return m_nWalkError;
    }
    m_entries.push_back(ReadCurrentEntry(static_cast<int>(m_entries.size())));
  }
  return kArchiveOk;
}

// Cached after the first call. Reaching the last index walks every entry; each good entry gives
// the span from its header to its data's end, and after sorting by start, a span that begins
// before the previous one ends is an overlap: (0,100) then (80,200) fails.
int ArchiveReader::CheckLayout() {
  if (m_nLayout >= 0) return m_nLayout;
  if (m_hZip == nullptr) return kArchiveBadIndex;
  if (m_nEntries > 0) {
    if (const int rc = Reach(m_nEntries - 1)) return m_nLayout = rc;
  }
  std::vector<std::pair<uint64_t, uint64_t>> spans;
  spans.reserve(m_entries.size());
  for (const Entry& e : m_entries)
    if (e.code == kArchiveOk) spans.emplace_back(e.headerOffset, SaturatingAdd(e.dataOffset, e.info.compressedSize));
  std::sort(spans.begin(), spans.end());
  for (size_t i = 1; i < spans.size(); ++i)
    if (spans[i].first < spans[i - 1].second) return m_nLayout = kArchiveCorrupt;
  return m_nLayout = kArchiveOk;
}

// On any failure `info` stays empty.
int ArchiveReader::GetEntryInfo(int index, ZipEntryInfo& info) {
  info = ZipEntryInfo{};
  if (index == -1) {
    info.index = m_nEntries;
    return kArchiveOk;
  }
  if (const int rc = Reach(index)) return rc;
  const Entry& entry = m_entries[static_cast<size_t>(index)];
  if (entry.code == kArchiveOk) info = entry.info;
  return entry.code;
}

// An entry's own code wins over the layout's, so the first bad entry in file order is reported.
int ArchiveReader::CheckEntries() {
  const int layout = CheckLayout();
  for (const Entry& e : m_entries)
    if (e.code != kArchiveOk) return e.code;
  return layout;
}

// Nothing is created until the entry is valid and the whole archive's layout has passed.
int ArchiveReader::ExtractEntry(int index, const std::wstring& outputName, UnpackRecord* record) {
  if (const int rc = Reach(index)) return rc;
  if (const int code = m_entries[static_cast<size_t>(index)].code) return code;
  if (const int rc = CheckLayout()) return rc;
  const Entry& entry = m_entries[static_cast<size_t>(index)];
  if (IsFolderName(entry.info.name, entry.info.attributes & platform::kAttrDirectory))
    return ExtractFolder(entry.info, record);
  return ExtractFile(entry, outputName, record);
}

// Always 0; the folder is made only when none is there, and recorded only when this call made it.
int ArchiveReader::ExtractFolder(const ZipEntryInfo& info, UnpackRecord* record) {
  std::wstring name = info.name;
  SlashToBackslash(name);
  if (!name.empty() && name.back() == platform::kPathSeparator) name.pop_back();
  if (name.empty()) return kArchiveOk;
  const std::wstring path = m_strRootDir + name;
  if (!IsDirectory(path) && platform::CreateFolder(path) && record != nullptr) record->FolderCreated(path);
  return kArchiveOk;
}

// The file is recorded as soon as it exists, so even a failed copy can be undone; times are set
// only after a complete, matching copy, and a failing close turns success into a data error
// without hiding an earlier code.
int ArchiveReader::ExtractFile(const Entry& entry, const std::wstring& outputName, UnpackRecord* record) {
  const ZipEntryInfo& info = entry.info;
  platform::OutputFile file;
  if (!file.CreateAnew(outputName, info.attributes, info.unixMode)) return kArchiveCannotCreate;
  if (record != nullptr) record->FileCreated(outputName);

  uint32_t crc = static_cast<uint32_t>(crc32(0, nullptr, 0));
  const DataSink write = [&file](const char* data, size_t size) { return file.Write(data, size); };
  int code = entry.method == kMethodStored ? CopyStored(entry, write, crc) : CopyDeflated(entry, write, crc);
  if (code == kArchiveOk && crc != entry.crc) code = kArchiveDataError;
  if (code == kArchiveOk) file.SetTimes(platform::FileTimes{info.creationTime, info.accessTime, info.modificationTime});
  if (!file.Close() && code == kArchiveOk) code = kArchiveDataError;
  return code;
}

// The limit is checked against the stored size before reading, and the inflation cap keeps the
// bytes to that size.
int ArchiveReader::ReadEntry(int index, std::string& bytes, uint64_t limit) {
  bytes.clear();
  if (const int rc = Reach(index)) return rc;
  if (const int code = m_entries[static_cast<size_t>(index)].code) return code;
  // (The layout check walks every entry: only then may one be held on to.)
  if (const int rc = CheckLayout()) return rc;
  const Entry& entry = m_entries[static_cast<size_t>(index)];
  if (IsFolderName(entry.info.name, entry.info.attributes & platform::kAttrDirectory) ||
      entry.info.uncompressedSize > limit)
    return kArchiveDataError;
  const DataSink append = [&bytes](const char* data, size_t size) {
    bytes.append(data, size);
    return true;
  };
  uint32_t crc = static_cast<uint32_t>(crc32(0, nullptr, 0));
  int code = entry.method == kMethodStored ? CopyStored(entry, append, crc) : CopyDeflated(entry, append, crc);
  if (code == kArchiveOk && crc != entry.crc) code = kArchiveDataError;
  if (code != kArchiveOk) bytes.clear();
  return code;
}

// Reads exactly the compressed size in buffer-sized pieces; a short read is an error, since the
// walk found the data within the file. A hit on a fault point fails the step as a real failure
// would.
int ArchiveReader::CopyStored(const Entry& entry, const DataSink& write, uint32_t& crc) {
  uint64_t offset = entry.dataOffset;
  for (uint64_t left = entry.info.compressedSize; left > 0;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, m_in.size()));
    if (fault::Hit(fault::Point::kArchiveRead) || m_cache->Read(offset, m_in.data(), n) != static_cast<int64_t>(n))
      return kArchiveDataError;
    if (fault::Hit(fault::Point::kFileWrite) || !write(m_in.data(), n)) return kArchiveDataError;
    crc = static_cast<uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(m_in.data()), static_cast<uInt>(n)));
    offset += n;
    left -= n;
  }
  return kArchiveOk;
}

// Raw deflate, with negative window bits and so no zlib header; the one inflater is made on first
// use and reset for each entry.
int ArchiveReader::CopyDeflated(const Entry& entry, const DataSink& write, uint32_t& crc) {
  if (!m_bInflaterReady) {
    m_inflater = z_stream{};
    if (inflateInit2(&m_inflater, -MAX_WBITS) != Z_OK) return kArchiveDataError;
    m_bInflaterReady = true;
  } else if (inflateReset(&m_inflater) != Z_OK) {
    return kArchiveDataError;
  }
  uint64_t offset = entry.dataOffset;
  uint64_t left = entry.info.compressedSize;
  const uint64_t size = entry.info.uncompressedSize;
  // Some writers store an empty file as deflated without a single byte.
  if (left == 0 && size == 0) return kArchiveOk;
  z_stream& z = m_inflater;
  z.avail_in = 0;
  uint64_t produced = 0;
  for (;;) {
    // Input is refilled only once the last piece is used up and data is left.
    if (z.avail_in == 0 && left > 0) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left, m_in.size()));
      if (fault::Hit(fault::Point::kArchiveRead) || m_cache->Read(offset, m_in.data(), n) != static_cast<int64_t>(n))
        return kArchiveDataError;
      z.next_in = reinterpret_cast<Bytef*>(m_in.data());
      z.avail_in = static_cast<uInt>(n);
      offset += n;
      left -= n;
    }
    // Room for one byte more than the stored size allows: inflating stops as
    // soon as the data passes it, and that piece is not written.
    const uint64_t room = size - produced;
    // With 100 bytes stored and 90 produced, room is 10 and want 11; an 11th byte makes got exceed
    // room and fails. When room reaches the buffer size, the whole buffer is offered.
    const uInt want = room < m_out.size() ? static_cast<uInt>(room + 1) : static_cast<uInt>(m_out.size());
    const uInt inBefore = z.avail_in;
    z.next_out = reinterpret_cast<Bytef*>(m_out.data());
    z.avail_out = want;
    const int rc = inflate(&z, Z_NO_FLUSH);
    // Z_BUF_ERROR only says this call could make no progress; the stall test below decides whether
    // that is fatal.
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return kArchiveDataError;
    const uInt got = want - z.avail_out;
    if (got > room) return kArchiveDataError;
    if (got > 0) {
      if (fault::Hit(fault::Point::kFileWrite) || !write(m_out.data(), got)) return kArchiveDataError;
      crc = static_cast<uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(m_out.data()), got));
      produced += got;
    }
    if (rc == Z_STREAM_END) break;
    // No progress and nothing more to give: the stream ends before its end.
    if (got == 0 && z.avail_in == inBefore && (z.avail_in != 0 || left == 0)) return kArchiveDataError;
  }
  // After the stream's end the output must match the stored size exactly; fewer bytes fail too.
  return produced == size ? kArchiveOk : kArchiveDataError;
}

}  // namespace install
