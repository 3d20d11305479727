/*
 * Checks stored entry names one component at a time. IsSafeEntryName keeps a name inside its
 * target folder. IsPortableEntryName walks the components from Components and refuses reserved
 * characters, trailing dots and spaces, and device names. FoldCase, built on FoldChar, gives the
 * key that EntryNameSet files each path under. Add claims every level of a name, and a second
 * claim on the same key succeeds only with the same kind and spelling.
 */
#include "install/entry_names.h"

#include <vector>

namespace install {

namespace {

bool IsSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

// The components of a stored name, without empty ones and ".".
std::vector<std::wstring_view> Components(std::wstring_view name) {
  std::vector<std::wstring_view> parts;
  size_t start = 0;
  // The test uses <= so that the part after the last separator, even an empty one, is visited.
  // start = end + 1 steps past the separator and ends the loop after that part. For example,
  // "a//b" gives "a", "" and "b", and the empty part is dropped.
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    const std::wstring_view part = name.substr(start, end - start);
    if (!part.empty() && part != L".") parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

bool IsReservedCharacter(wchar_t c) {
  return c < 0x20 || c == L'<' || c == L'>' || c == L':' || c == L'"' || c == L'|' || c == L'?' || c == L'*';
}

bool IsDeviceDigit(wchar_t c) { return (c >= L'0' && c <= L'9') || c == 0xB9 || c == 0xB2 || c == 0xB3; }

// Windows takes the part before the first dot, less trailing spaces, for a
// device when it is one of the device names.
bool IsDeviceName(std::wstring_view component) {
  // When there is no dot, find returns npos and substr keeps the whole component. Example: "Com1
  // .tar.gz" gives base "Com1 ", then "Com1" without the space, then "COM1": four characters, the
  // prefix COM and a device digit, so it is a device.
  std::wstring_view base = component.substr(0, component.find(L'.'));
  while (!base.empty() && base.back() == L' ') base.remove_suffix(1);
  const std::wstring upper = FoldCase(base);
  if (upper == L"CON" || upper == L"PRN" || upper == L"AUX" || upper == L"NUL" || upper == L"CONIN$" ||
      upper == L"CONOUT$")
    return true;
  return upper.size() == 4 && (upper.compare(0, 3, L"COM") == 0 || upper.compare(0, 3, L"LPT") == 0) &&
         IsDeviceDigit(upper[3]);
}

wchar_t FoldChar(wchar_t c) {
  if (c < 0x80) return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 0x20) : c;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<wchar_t>(c - 0x20);
  if (c == 0xFF) return 0x178;
  // Latin Extended-A: capital and small letter side by side, the capital on
  // the even code in most runs and on the odd one in two.
  if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
    return (c & 1) ? static_cast<wchar_t>(c - 1) : c;
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c : static_cast<wchar_t>(c - 1);
  if (c == 0x3C2) return 0x3A3;  // final sigma
  if (c >= 0x3B1 && c <= 0x3CB) return static_cast<wchar_t>(c - 0x20);
  if (c >= 0x430 && c <= 0x44F) return static_cast<wchar_t>(c - 0x20);
  // This run maps down by 0x50 onto 0x400-0x40F, not by 0x20 as the run above it does.
  if (c >= 0x450 && c <= 0x45F) return static_cast<wchar_t>(c - 0x50);
  if (c >= 0xFF41 && c <= 0xFF5A) return static_cast<wchar_t>(c - 0x20);
  return c;
}

}  // namespace

bool IsSafeEntryName(const std::wstring& name) {
  if (name.find(L'\0') != std::wstring::npos) return false;
  if (!name.empty() && IsSeparator(name.front())) return false;
  size_t start = 0;
  // first is true only for the first component, the one place where ':' is refused. As in
  // Components, the empty part after a trailing separator is visited too.
  for (bool first = true; start <= name.size(); first = false) {
    size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    const std::wstring_view component(name.data() + start, end - start);
    if (component == L"..") return false;
    if (first && component.find(L':') != std::wstring_view::npos) return false;
    start = end + 1;
  }
  return true;
}

bool IsPortableEntryName(const std::wstring& name) {
  for (const std::wstring_view part : Components(name)) {
    for (const wchar_t c : part)
      if (IsReservedCharacter(c)) return false;
    // Components never yields an empty part, so back() always has a character to read.
    if (part.back() == L'.' || part.back() == L' ') return false;
    if (IsDeviceName(part)) return false;
  }
  return true;
}

bool IsFolderName(const std::wstring& name, bool isDirectory) {
  return isDirectory || (!name.empty() && IsSeparator(name.back()));
}

std::wstring FoldCase(std::wstring_view text) {
  std::wstring folded(text);
  for (wchar_t& c : folded) c = FoldChar(c);
  return folded;
}

void EntryNameSet::Reserve(const std::wstring& name) { Claim(name, Kind::kReserved); }

bool EntryNameSet::Add(const std::wstring& name, bool isFolder) {
  const std::vector<std::wstring_view> parts = Components(name);
  std::wstring path;
  // Example: Add("a/B/c.txt", false) claims "a" and "a/B" as folders and "a/B/c.txt" as a file.
  // Parts are rejoined with "/", so "a\B" and "a/B" end up under one key.
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) path += L'/';
    path += parts[i];
    const bool last = i + 1 == parts.size();
    if (!Claim(path, last && !isFolder ? Kind::kFile : Kind::kFolder)) return false;
  }
  return true;
}

bool EntryNameSet::Claim(const std::wstring& path, Kind kind) {
  const auto [it, added] = m_seen.try_emplace(FoldCase(path), Seen{path, kind});
  if (added) return true;
  const Seen& seen = it->second;
  // A reserved name fails every later claim, even one with the same spelling. A file against a
  // folder, or "Readme" against "README", also fails.
  return seen.kind == kind && kind != Kind::kReserved && seen.spelling == path;
}

bool IsSingleName(const std::wstring& name) {
  for (wchar_t c : name)
    if (IsSeparator(c) || c == L'\0') return false;
  return name != L"." && name != L"..";
}

}  // namespace install
