/*
 * Parses a delta manifest's JSON into a DeltaManifest, refusing any member of the wrong kind or
 * outside the accepted ranges. KindOf tags an element by visiting it, and Member checks that tag
 * before its static cast, so a cast never meets an element of another kind; Text, Bytes, Hash and
 * Path build on Member. List reads the patched and removed arrays through ReadPatch and
 * ReadRemoval, sharing one case-folded path set so a file appears at most once across both.
 */
#include "install/patch/delta_manifest.h"

#include <cmath>
#include <set>
#include <sstream>

#include "install/entry_names.h"
#include "install/package_entries.h"
#include "json/elements.h"
#include "json/reader.h"
#include "json/visitor.h"
#include "platform/files.h"
#include "platform/utf8.h"

namespace install {

namespace {

// 2^31 - 1, the largest size accepted for any file in the manifest.
constexpr double kMaxFileBytes = 2147483647.0;

enum class Kind { kNull, kBoolean, kString, kNumber, kObject, kArray };

class KindOf : public json::ConstVisitor {
 public:
  // The visit happens in the constructor, so KindOf(element).Get() names the kind in one
  // expression.
  explicit KindOf(const json::UnknownElement& element) { element.Accept(*this); }
  Kind Get() const { return m_kind; }
  void Visit(const json::Null&) override { m_kind = Kind::kNull; }
  void Visit(const json::Boolean&) override { m_kind = Kind::kBoolean; }
  void Visit(const json::String&) override { m_kind = Kind::kString; }
  void Visit(const json::Number&) override { m_kind = Kind::kNumber; }
  void Visit(const json::Object&) override { m_kind = Kind::kObject; }
  void Visit(const json::Array&) override { m_kind = Kind::kArray; }

 private:
  Kind m_kind = Kind::kNull;
};

// The member `name` of `object` when it is there and of the kind asked for
// (then the conversion leaves it as it is).
template <typename Element>
Element* Member(json::Object& object, const char* name, Kind kind) {
  const auto it = object.Find(name);
  // Checking the kind first keeps the static_cast below from treating, say, a string as a number.
  if (it == object.End() || KindOf(it->element).Get() != kind) return nullptr;
  return &static_cast<Element&>(it->element);
}

bool Text(json::Object& object, const char* name, std::string& out) {
  json::String* text = Member<json::String>(object, name, Kind::kString);
  if (text == nullptr) return false;
  out = text->Value();
  return true;
}

bool Bytes(json::Object& object, const char* name, std::uint64_t& out) {
  json::Number* number = Member<json::Number>(object, name, Kind::kNumber);
  if (number == nullptr) return false;
  const double value = number->Value();
  // The negated range test also rejects NaN, and trunc rejects fractions, so 12.0 passes while
  // 12.5 or -1 fail.
  if (!(value >= 0 && value <= kMaxFileBytes) || std::trunc(value) != value) return false;
  out = static_cast<std::uint64_t>(value);
  return true;
}

bool Hash(json::Object& object, const char* name, FileHash& out) {
  std::string text;
  // A 32-byte hash needs exactly 64 characters; uppercase digits are rejected, so "AB" fails where
  // "ab" gives 171.
  if (!Text(object, name, text) || text.size() != 2 * out.size()) return false;
  for (size_t i = 0; i < out.size(); ++i) {
    unsigned value = 0;
    for (const char c : text.substr(2 * i, 2)) {
      if (c >= '0' && c <= '9') value = value * 16 + static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') value = value * 16 + static_cast<unsigned>(c - 'a' + 10);
      else return false;
    }
    out[i] = static_cast<unsigned char>(value);
  }
  return true;
}

// A path as the unpacking would take it as an entry name, outside every
// folder the installation leaves out; `out` gets the platform's spelling.
bool Path(json::Object& object, const char* name, std::wstring& out) {
  std::string text;
  bool valid = false;
  if (!Text(object, name, text)) return false;
  const std::wstring wide = platform::Utf8ToWide(text, &valid);
  // The entry-name checks run on the manifest's own spelling, before EntryPath drops empty and "."
  // components.
  if (!valid || !IsSafeEntryName(wide) || !IsPortableEntryName(wide) || IsFolderName(wide, false)) return false;
  out = EntryPath(wide);
  if (out.empty()) return false;
  // Only components followed by a separator are folders, so only those are tested: "a/.x/b" fails,
  // "a/.x" does not.
  size_t start = 0;
  for (size_t sep; (sep = out.find(platform::kPathSeparator, start)) != std::wstring::npos; start = sep + 1)
    if (out[start] == L'.') return false;  // a folder the installation leaves out
  return true;
}

bool ReadPatch(json::Object& item, DeltaPatch& patch) {
  std::string entry;
  if (!Path(item, "path", patch.path) || !Text(item, "patch", entry) || !Bytes(item, "base_size", patch.baseSize) ||
      !Hash(item, "base", patch.base) || !Bytes(item, "size", patch.size) || !Hash(item, "result", patch.result))
    return false;
  bool valid = false;
  patch.patch = platform::Utf8ToWide(entry, &valid);
  // The patch entry keeps its stored spelling with "/" and must lie under ".delta/", while path
  // must lie outside every dot folder.
  return valid && patch.patch.rfind(L".delta/", 0) == 0 && IsSafeEntryName(patch.patch) &&
         IsPortableEntryName(patch.patch) && !IsFolderName(patch.patch, false);
}

bool ReadRemoval(json::Object& item, DeltaRemoval& removal) {
  return Path(item, "path", removal.path) && Bytes(item, "size", removal.size) && Hash(item, "hash", removal.hash);
}

template <typename Item, typename ReadItem>
bool List(json::Object& object, const char* name, std::vector<Item>& out, std::set<std::wstring>& paths,
          ReadItem read) {
  // A missing list is allowed and stays empty; a member of another kind fails.
  if (object.Find(name) == object.End()) return true;
  json::Array* items = Member<json::Array>(object, name, Kind::kArray);
  if (items == nullptr) return false;
  for (json::UnknownElement& element : *items) {
    if (KindOf(element).Get() != Kind::kObject) return false;
    Item item;
    if (!read(static_cast<json::Object&>(element), item) ||
        !paths.insert(FoldCase(item.path)).second)
      return false;
    out.push_back(std::move(item));
  }
  return true;
}

bool Read(json::Object& root, DeltaManifest& manifest) {
  json::Number* format = Member<json::Number>(root, "format", Kind::kNumber);
  // Only format 1 is accepted; the version strings are kept as given, not checked.
  if (format == nullptr || format->Value() != 1) return false;
  if (!Text(root, "from", manifest.from) || !Text(root, "to", manifest.to)) return false;
  std::set<std::wstring> paths;
  return List(root, "patched", manifest.patched, paths, ReadPatch) &&
         List(root, "removed", manifest.removed, paths, ReadRemoval);
}

}  // namespace

bool ParseDeltaManifest(const std::string& text, DeltaManifest& manifest) {
  manifest = DeltaManifest{};
  bool ok = false;
  // The reader throws on text that is not JSON; nothing of it leaves here.
  try {
    std::istringstream stream(text);
    json::Object root;
    json::Reader::Read(root, stream);
    ok = Read(root, manifest);
  } catch (...) {
    ok = false;
  }
  // Emptied again so that a failure partway, after some items were pushed, hands back no partial
  // manifest.
  if (!ok) manifest = DeltaManifest{};
  return ok;
}

}  // namespace install
