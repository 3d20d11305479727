#include "install/install_journal.h"

#include <cstdint>
#include <cstdio>

#include "install/fault_seam.h"

namespace install {

namespace {

constexpr char kHeader[] = "updater-install-journal-1";

struct KindName {
  JournalStep::Kind kind;
  const char* name;
};
constexpr KindName kKinds[] = {{JournalStep::Kind::kSource, "source"},
                               {JournalStep::Kind::kFolder, "folder"},
                               {JournalStep::Kind::kFile, "file"},
                               {JournalStep::Kind::kReplace, "replace"},
                               {JournalStep::Kind::kRemove, "remove"},
                               {JournalStep::Kind::kSettings, "settings"}};

std::uint32_t Fnv1a(const std::string& text) {
  std::uint32_t h = 2166136261u;
  for (const unsigned char c : text) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

std::string Checked(const std::string& text) {
  char check[16];
  std::snprintf(check, sizeof check, " %08x\n", static_cast<unsigned>(Fnv1a(text)));
  return text + check;
}

std::string EncodePath(const std::wstring& path) {
  std::string out;
  for (const wchar_t c : path) {
    if (c == platform::kPathSeparator) {
      out += '/';
    } else if (c > L' ' && c <= L'~' && c != L'%' && c != L'/') {
      out += static_cast<char>(c);
    } else {
      char escaped[16];
      std::snprintf(escaped, sizeof escaped, "%%%x;", static_cast<unsigned>(c));
      out += escaped;
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A path as EncodePath writes it, every component a plain name.
bool DecodePath(const std::string& text, std::wstring& path) {
  path.clear();
  std::wstring component;
  const auto endComponent = [&] {
    if (!platform::IsPlainName(component)) return false;
    if (!path.empty()) path += platform::kPathSeparator;
    path += component;
    component.clear();
    return true;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '/') {
      if (!endComponent()) return false;
    } else if (c == '%') {
      std::uint32_t value = 0;
      size_t digits = 0;
      for (++i; i < text.size() && text[i] != ';'; ++i, ++digits) {
        const int d = HexDigit(text[i]);
        if (d < 0 || digits >= 6) return false;
        value = value * 16 + static_cast<std::uint32_t>(d);
      }
      const bool fits = sizeof(wchar_t) > 2 ? value <= 0x10FFFF : value <= 0xFFFF;
      if (i == text.size() || digits == 0 || value == 0 || !fits) return false;
      component += static_cast<wchar_t>(value);
    } else if (c > ' ' && c <= '~') {
      component += static_cast<wchar_t>(c);
    } else {
      return false;
    }
  }
  return endComponent();
}

// Takes "<size> <crc>" off the end of a file step's `rest`, leaving its path.
bool ParseChecksum(std::string& rest, JournalStep& step) {
  const size_t crcAt = rest.rfind(' ');
  const size_t sizeAt = rest.rfind(' ', crcAt - 1);
  if (crcAt == std::string::npos || sizeAt == std::string::npos || crcAt == 0) return false;
  const std::string size = rest.substr(sizeAt + 1, crcAt - sizeAt - 1);
  const std::string crc = rest.substr(crcAt + 1);
  if (size.empty() || size.size() > 19 || crc.size() != 8) return false;
  std::uint64_t value = 0;
  for (const char c : size) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  std::uint32_t check = 0;
  for (const char c : crc) {
    const int d = HexDigit(c);
    if (d < 0) return false;
    check = check * 16 + static_cast<std::uint32_t>(d);
  }
  step.checked = true;
  step.size = value;
  step.crc = check;
  rest.resize(sizeAt);
  return true;
}

enum class LineIs { kGood, kGarbage, kRefused };

// One line without its "\n". Garbage is a line whose check does not match
// (what a power cut leaves); a line that matches but says what no journal
// says - a foreign header, an unknown kind, a path that is not plain - is
// refused.
LineIs ParseLine(const std::string& line, bool first, JournalStep& step) {
  const size_t space = line.rfind(' ');
  if (space == std::string::npos || line.size() - space != 9) return LineIs::kGarbage;
  const std::string text = line.substr(0, space);
  char check[16];
  std::snprintf(check, sizeof check, "%08x", static_cast<unsigned>(Fnv1a(text)));
  if (line.compare(space + 1, 8, check) != 0) return LineIs::kGarbage;
  if (first) return text == kHeader ? LineIs::kGood : LineIs::kRefused;
  const size_t gap = text.find(' ');
  if (gap == std::string::npos) return LineIs::kRefused;
  const std::string kind = text.substr(0, gap);
  for (const KindName& k : kKinds) {
    if (kind != k.name) continue;
    step.kind = k.kind;
    std::string rest = text.substr(gap + 1);
    if (k.kind == JournalStep::Kind::kFile && rest.find(' ') != std::string::npos &&
        !ParseChecksum(rest, step))
      return LineIs::kRefused;
    return DecodePath(rest, step.path) ? LineIs::kGood : LineIs::kRefused;
  }
  return LineIs::kRefused;
}

}  // namespace

std::wstring JournalFileOf(const std::wstring& backupDir) { return backupDir + kJournalSuffix; }

std::string JournalHeader() { return Checked(kHeader); }

std::string JournalLine(const JournalStep& step) {
  const char* kind = "";
  for (const KindName& k : kKinds)
    if (k.kind == step.kind) kind = k.name;
  std::string text = std::string(kind) + " " + EncodePath(step.path);
  if (step.kind == JournalStep::Kind::kFile && step.checked) {
    char record[40];
    std::snprintf(record, sizeof record, " %llu %08x", static_cast<unsigned long long>(step.size),
                  static_cast<unsigned>(step.crc));
    text += record;
  }
  return Checked(text);
}

bool ParseJournal(const std::string& bytes, std::vector<JournalStep>& steps) {
  steps.clear();
  bool first = true, garbage = false;
  for (size_t pos = 0, eol; (eol = bytes.find('\n', pos)) != std::string::npos; pos = eol + 1) {
    // (A last line without its end was being written when the process died.)
    JournalStep step{};
    const LineIs line = ParseLine(bytes.substr(pos, eol - pos), first, step);
    if (line == LineIs::kRefused || (first && line != LineIs::kGood)) return false;
    // Past garbage only more garbage may follow: a power cut can leave it at
    // the end of what was not yet flushed, but never a good line after it.
    if (line == LineIs::kGarbage) {
      garbage = true;
    } else if (garbage) {
      return false;
    } else if (!first) {
      steps.push_back(step);
    }
    first = false;
  }
  // Without a whole line nothing was on disk yet, and no step was taken.
  return true;
}

bool InstallJournal::Create(const std::wstring& versionDir, const std::wstring& versionRelative) {
  std::wstring base = versionDir;
  while (base.size() > 1 && base.back() == platform::kPathSeparator) base.pop_back();
  // A number not taken by an earlier attempt: older backups and records stay
  // untouched.
  for (unsigned n = 1; n < 10000; ++n) {
    const std::wstring dir = base + L".backup-" + std::to_wstring(n);
    const std::wstring file = JournalFileOf(dir);
    if (platform::EntryExists(dir) || platform::EntryExists(file) ||
        platform::EntryExists(file + kFinishedSuffix) || platform::EntryExists(file + kRolledBackSuffix))
      continue;
    if (!platform::CreateFolder(dir)) return false;
    if (!m_file.CreateAnew(file, platform::kAttrNormal, 0)) return false;
    m_strBackupDir = dir;
    m_strFile = file;
    // While this run holds it, another updater started meanwhile cannot read
    // it and so never takes back an installation that is still under way.
    if (!m_file.Lock()) return false;
    std::string head = JournalHeader();
    if (!versionRelative.empty()) head += JournalLine({JournalStep::Kind::kSource, versionRelative});
    // The journal's own name must be on disk before anything it names.
    const size_t sep = file.rfind(platform::kPathSeparator);
    return m_file.Write(head.data(), head.size()) && m_file.Flush() &&
           (sep == std::wstring::npos || platform::FlushFile(file.substr(0, sep == 0 ? 1 : sep)));
  }
  return false;
}

bool InstallJournal::Append(const std::vector<JournalStep>& steps) {
  std::string text;
  for (const JournalStep& step : steps) text += JournalLine(step);
  return m_file.Write(text.data(), text.size()) && m_file.Flush();
}

bool InstallJournal::Rename(const wchar_t* suffix) {
  if (!m_file.Close() || !platform::MoveEntry(m_strFile, m_strFile + suffix, true)) return false;
  const size_t sep = m_strFile.rfind(platform::kPathSeparator);
  return sep == std::wstring::npos || platform::FlushFile(m_strFile.substr(0, sep == 0 ? 1 : sep));
}

bool InstallJournal::Finish() { return Rename(kFinishedSuffix); }

bool InstallJournal::RolledBack() { return Rename(kRolledBackSuffix); }

}  // namespace install
