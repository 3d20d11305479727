// What the archive reader reports about one entry of a zip archive, and the
// rules that derive it from the stored fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace install {

struct ZipEntryInfo {
  // Position in central-directory order, from 0; for the overall query (index
  // -1) the number of entries.
  int32_t index = 0;
  // The stored name decoded as the entry says (DecodeEntryName), separators
  // as stored.
  std::wstring name;
  // platform::kAttr... flags derived from the external attributes.
  uint32_t attributes = 0;
  // File times (100 ns since 1601); 0 where the entry gives none.
  uint64_t accessTime = 0;
  uint64_t creationTime = 0;
  uint64_t modificationTime = 0;
  uint64_t compressedSize = 0;
  uint64_t uncompressedSize = 0;
  // The Unix mode in the high half of the external attributes; 0 = none. The
  // unpacked file keeps its permission bits where the platform has them.
  uint32_t unixMode = 0;
  // The stored CRC-32 of the data, which extraction checks the data against.
  uint32_t crc = 0;
};

// The general-purpose flag that marks an entry's stored name as UTF-8.
inline constexpr uint32_t kFlagUtf8Name = 0x0800;

// Decodes the name of an entry from its stored bytes `stored`, its
// general-purpose `flags` and its `extra` field, in this order of precedence:
// - the UTF-8 name of the first Unicode Path block (tag 0x7075) when its
//   version is 1 and its CRC-32 is that of `stored`; a block of another
//   version, with another CRC or too short to hold both is passed over: it
//   may describe a name since changed by a tool that knew nothing of it;
// - UTF-8 when `flags` has kFlagUtf8Name;
// - otherwise the system's code page (platform/text.h), as older Windows
//   tools wrote names.
// False when the name that applies cannot be decoded unchanged: UTF-8 that is
// not well formed, or bytes the code page cannot hold (on POSIX, where that is
// UTF-8, a name that is not). Such an entry would otherwise land under a
// name the archive never gave, perhaps the same as another entry's.
bool DecodeEntryName(std::string_view stored, uint32_t flags, const unsigned char* extra, size_t size,
                     std::wstring& name);

// The attributes for external attributes `external` (low half DOS bits, high
// half Unix mode). Without a Unix mode an entry is always read-only, because
// there is no owner-write bit to say otherwise.
uint32_t AttributesFromExternal(uint32_t external);

// A DOS date (high half) and time (low half) as a file time, taken as it
// stands, with no time-zone shift. 0 for a date or time that does not exist.
uint64_t DosDateTimeToFileTime(uint32_t dosDateTime);

// Seconds since 1970-01-01 UTC as a file time.
uint64_t UnixTimeToFileTime(uint32_t seconds);

// Applies the first extended-timestamp block (tag 0x5455, "UT") of the local
// extra field `extra`: each time it carries replaces the matching time of
// `info`. A block cut short gives only the times that are whole.
void ApplyExtendedTimestamp(const unsigned char* extra, size_t size, ZipEntryInfo& info);

}  // namespace install
