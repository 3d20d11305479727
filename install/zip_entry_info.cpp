/*
 * Derives the fields of a zip entry from its stored bytes. Attributes come from the external
 * attributes, file times from the DOS date and time or an extended-timestamp block, and the name
 * from a Unicode Path block, the UTF-8 flag or the code page. Extra-field blocks are found by one
 * scanner that walks their tag, length and data layout. Dates become 100 ns ticks since 1601: the
 * days from 1970 are counted, then the days from 1601 to 1970 are added.
 */
#include "install/zip_entry_info.h"

#include <zlib.h>

#include "platform/files.h"
#include "platform/text.h"
#include "platform/utf8.h"

namespace install {

namespace {

constexpr uint32_t kUnixDirectoryBit = 0x4000;
constexpr uint32_t kUnixOwnerWrite = 0x0080;
constexpr uint16_t kExtendedTimestampTag = 0x5455;
constexpr uint16_t kUnicodePathTag = 0x7075;
constexpr size_t kUnicodePathHead = 5;  // version byte and CRC-32, before the name

constexpr uint64_t kTicksPerSecond = 10000000;
constexpr uint64_t kSecondsPerDay = 86400;
constexpr uint64_t kDays1601To1970 = 134774;

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // The year is taken to start in March, so the leap day falls last, and each era of 400 years
  // holds 146097 days. Example: 1970-01-01 gives y 1969, era 4, yoe 369, doy 306 and doe 135080,
  // so 4 × 146097 + 135080 − 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

unsigned DaysInMonth(unsigned year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

uint32_t Le16(const unsigned char* p) { return p[0] | (uint32_t{p[1]} << 8); }
uint32_t Le32(const unsigned char* p) { return Le16(p) | (Le16(p + 2) << 16); }

// The first block of tag `tag` in the extra field `extra`: its data and
// length. False when there is none, or when a block before it runs past the
// field, since the rest is then not trusted.
bool FindExtraBlock(const unsigned char* extra, size_t size, uint32_t tag, const unsigned char*& data,
                    size_t& length) {
  size_t pos = 0;
  // Each block is a 2-byte tag, a 2-byte length and that many data bytes, all little-endian. A
  // length that runs past the field stops the scan, so pos never exceeds size and the subtraction
  // cannot wrap.
  while (size - pos >= 4) {
    const uint32_t blockTag = Le16(extra + pos), blockLength = Le16(extra + pos + 2);
    if (blockLength > size - pos - 4) return false;
    if (blockTag == tag) {
      data = extra + pos + 4;
      length = blockLength;
      return true;
    }
    pos += 4 + blockLength;
  }
  return false;
}

bool DecodeUtf8(std::string_view text, std::wstring& name) {
  bool valid = false;
  name = platform::Utf8ToWide(text, &valid);
  return valid;
}

}  // namespace

uint32_t AttributesFromExternal(uint32_t external) {
  // Example: a Unix file of mode 0100644 with a low half of 0 has 0x81A4 as its high half. It has
  // the owner-write bit and not the directory bit, so the result is the normal attribute alone.
  const uint32_t unixMode = external >> 16;
  uint32_t attributes = platform::kAttrNormal;
  if ((unixMode & kUnixDirectoryBit) || (external & platform::kAttrDirectory))
    attributes = platform::kAttrDirectory | platform::kAttrNormal;
  if (external & platform::kAttrArchive) attributes |= platform::kAttrArchive;
  if (external & platform::kAttrHidden) attributes |= platform::kAttrHidden;
  if (!(unixMode & kUnixOwnerWrite) || (external & platform::kAttrReadOnly)) attributes |= platform::kAttrReadOnly;
  if (external & platform::kAttrSystem) attributes |= platform::kAttrSystem;
  return attributes;
}

uint64_t DosDateTimeToFileTime(uint32_t dosDateTime) {
  const uint32_t date = dosDateTime >> 16, time = dosDateTime & 0xFFFF;
  const unsigned year = 1980 + (date >> 9), month = (date >> 5) & 0x0F, day = date & 0x1F;
  // Seconds are stored in 2-second units: a stored 29 gives 58, and a stored 30 gives 60 and is
  // refused. Example: date 0x0021 with time 0 is 1980-01-01, which is 3652 days after 1970; adding
  // 134774 and multiplying by 86400 seconds and 10^7 ticks gives the file time.
  const unsigned hour = time >> 11, minute = (time >> 5) & 0x3F, second = (time & 0x1F) * 2;
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 || minute > 59 ||
      second > 59)
    return 0;
  const uint64_t days = static_cast<uint64_t>(DaysFromCivil(year, month, day)) + kDays1601To1970;
  return ((days * kSecondsPerDay) + hour * 3600 + minute * 60 + second) * kTicksPerSecond;
}

uint64_t UnixTimeToFileTime(uint32_t seconds) {
  return (kDays1601To1970 * kSecondsPerDay + seconds) * kTicksPerSecond;
}

bool DecodeEntryName(std::string_view stored, uint32_t flags, const unsigned char* extra, size_t size,
                     std::wstring& name) {
  const unsigned char* block = nullptr;
  size_t length = 0;
  if (FindExtraBlock(extra, size, kUnicodePathTag, block, length) && length >= kUnicodePathHead && block[0] == 1) {
    const auto crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(stored.data()), static_cast<uInt>(stored.size())));
    if (Le32(block + 1) == crc)
      return DecodeUtf8(std::string_view(reinterpret_cast<const char*>(block) + kUnicodePathHead,
                                         length - kUnicodePathHead),
                        name);
  }
  if (flags & kFlagUtf8Name) return DecodeUtf8(stored, name);
  name = platform::AnsiToWide(stored);
  // Converting the wide name back to the code page must give the same bytes. Otherwise the stored
  // bytes held something the code page cannot represent.
  return platform::WideToAnsi(name) == stored;
}

void ApplyExtendedTimestamp(const unsigned char* extra, size_t size, ZipEntryInfo& info) {
  const unsigned char* data = nullptr;
  size_t length = 0;
  if (!FindExtraBlock(extra, size, kExtendedTimestampTag, data, length) || length < 1) return;
  const unsigned flags = data[0];
  size_t at = 1;
  uint64_t* const targets[] = {&info.modificationTime, &info.accessTime, &info.creationTime};
  for (unsigned bit = 0; bit < 3; ++bit) {
    if (!(flags & (1u << bit))) continue;
    // The targets follow the flag bits: bit 0 is modification, bit 1 access and bit 2 creation.
    // Example: flags 3 in a 5-byte block set the modification time, then find no 4 bytes left for
    // access and stop.
    if (length - at < 4) return;
    *targets[bit] = UnixTimeToFileTime(Le32(data + at));
    at += 4;
  }
}

}  // namespace install
