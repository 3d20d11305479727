// The profile reader and writer on any file. One value is written into the
// file; afterwards, read through the reader:
// - after a successful write the value reads back (as the text rules deliver
//   it: trimmed, one pair of quotes removed), the section's other keys keep
//   their values and order, and every other section is as it was;
// - after a failed write the file has its old bytes and no other file is
//   left beside it.
// A write of acceptable names and value fails only when the file system
// refuses: the input can make the file a folder, occupy the name of the new
// file, or limit the size of files the process may write.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/profile.h"
#include "platform/text.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// What the run did, printed before a finding ends it.
std::string g_story;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "profile: %s\n%s", what, g_story.c_str());
  std::abort();
}

std::string Quoted(const std::string& bytes) {
  std::string out = "\"";
  for (const unsigned char c : bytes) {
    char hex[8];
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out + "\"";
}

// Names and values the program and its users write, and some that test the
// text rules; the rest come from the input's bytes.
const char* const kNames[] = {"VERSION", "LOCAL_VERSION", "SERVER", "MSG_SERVER_HOST", "version", " VERSION ",
                              "A", "a", "版本", ";x", "[x", "x]", "a b", "'q'"};
const char* const kValues[] = {"1.2.0", "", " 1.2 ", "\"quoted\"", "'", "a=b", "[S]", "; not a comment",
                               "中文", "\xFF\xFE", "x\ty"};

// A text as the writer sees it through its C interface: up to a zero.
std::wstring Pick(FuzzedDataProvider& in, const char* const* table, size_t count) {
  const auto choice = in.ConsumeIntegral<uint8_t>();
  std::wstring text = platform::AnsiToWide(choice < count ? table[choice] : in.ConsumeRandomLengthString(24));
  text.resize(std::wcslen(text.c_str()));
  return text;
}

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\v' || c == L'\f' || c == L'\r'; }

std::wstring Trim(const std::wstring& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// What the reader delivers for a value written as `value`.
std::wstring AsRead(const std::wstring& value) {
  std::wstring v = Trim(value);
  if (v.size() >= 2 && (v.front() == L'"' || v.front() == L'\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  return v;
}

wchar_t Fold(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

bool SameName(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

std::optional<std::string> ReadBytes(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return std::move(bytes).str();
}

// Section names that the file may hold: what stands between "[" and the last
// "]" of each line. A superset is harmless: a name without a section reads
// as empty before and after.
std::vector<std::wstring> CandidateSections(const std::string& bytes) {
  std::vector<std::wstring> names;
  std::istringstream lines(bytes);
  for (std::string line; std::getline(lines, line);) {
    const size_t open = line.find('[');
    const size_t close = line.rfind(']');
    if (open == std::string::npos || close == std::string::npos || close <= open) continue;
    std::wstring name = platform::AnsiToWide(line.substr(open + 1, close - open - 1));
    name.resize(std::wcslen(name.c_str()));  // as the reader is asked for it
    name = Trim(name);
    // Only the first section of a name can be read; each is read once.
    if (std::none_of(names.begin(), names.end(), [&](const std::wstring& n) { return SameName(n, name); }))
      names.push_back(name);
  }
  return names;
}

using Section = std::vector<std::pair<std::wstring, std::wstring>>;  // keys in order, with values

// A section as the reader delivers it, with buffers that cut nothing.
Section ReadSection(const std::wstring& file, const std::wstring& section, size_t fileSize) {
  const auto capacity = static_cast<uint32_t>(2 * fileSize + 16);
  std::vector<wchar_t> list(capacity), value(capacity);
  const uint32_t n = platform::GetProfileString(section.c_str(), nullptr, L"", list.data(), capacity, file.c_str());
  Section keys;
  for (size_t pos = 0; pos < n && list[pos] != L'\0';) {
    const std::wstring key(list.data() + pos);
    pos += key.size() + 1;
    platform::GetProfileString(section.c_str(), key.c_str(), L"", value.data(), capacity, file.c_str());
    keys.emplace_back(key, value.data());
  }
  return keys;
}

enum class Obstacle : uint8_t { kNone, kFileIsAFolder, kNewFileNameTaken, kFileSizeLimit, kNoFile, kCount };

bool HasLineBreak(const std::wstring& s) { return s.find_first_of(L"\r\n") != std::wstring::npos; }

// What the writer's contract accepts: names with something besides blanks,
// no line breaks anywhere, no "]" in the section, and a key without "=" that
// does not begin with ";" or "[".
bool Acceptable(const std::wstring& section, const std::wstring& key, const std::wstring& value) {
  const std::wstring k = Trim(key);
  return !Trim(section).empty() && !k.empty() && k[0] != L';' && k[0] != L'[' && !HasLineBreak(section) &&
         !HasLineBreak(key) && !HasLineBreak(value) && key.find(L'=') == std::wstring::npos &&
         section.find(L']') == std::wstring::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const std::wstring section = Pick(in, kNames, std::size(kNames));
  const std::wstring key = Pick(in, kNames, std::size(kNames));
  const std::wstring value = Pick(in, kValues, std::size(kValues));
  const auto obstacle = static_cast<Obstacle>(in.ConsumeIntegral<uint8_t>() % static_cast<uint8_t>(Obstacle::kCount));
  const auto limitSlack = in.ConsumeIntegral<uint8_t>();
  const std::string content = in.ConsumeRemainingBytesAsString();

  const fs::path dir = fuzz::FreshFolder(fuzz::ScratchRoot() / "profile");
  const fs::path path = dir / "update.cfg";
  const std::wstring file = path.wstring();
  if (obstacle == Obstacle::kFileIsAFolder) {
    fs::create_directory(path);
  } else if (obstacle != Obstacle::kNoFile) {
    std::ofstream(path, std::ios::binary) << content;
  }
  if (obstacle == Obstacle::kNewFileNameTaken)
    fs::create_directory(path.string() + ".tmp." + std::to_string(::getpid()));

  const std::optional<std::string> before = ReadBytes(path);
  const std::vector<std::string> treeBefore = fuzz::ListTree(dir);
  std::vector<std::wstring> sections = CandidateSections(before.value_or(""));
  sections.push_back(section);
  const size_t readSize = before.value_or("").size() + 64 + 4 * (key.size() + value.size() + section.size());
  std::map<std::wstring, Section> old;
  for (const auto& name : sections) old[name] = ReadSection(file, name, readSize);

  // The limit never falls below the input's size, so that the fuzzer can
  // still store this input should it be a finding.
  // Past the limit a write fails with EFBIG, instead of the signal ending the
  // process (the fuzzer's own handler is put back afterwards).
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  struct sigaction ignore {}, handler {};
  ignore.sa_handler = SIG_IGN;
  if (obstacle == Obstacle::kFileSizeLimit) {
    ::sigaction(SIGXFSZ, &ignore, &handler);
    rlimit limit = saved;
    limit.rlim_cur = size + limitSlack;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  const bool written = platform::WriteProfileString(section.c_str(), key.c_str(), value.c_str(), file.c_str());
  if (obstacle == Obstacle::kFileSizeLimit) {
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &handler, nullptr);
  }

  const std::optional<std::string> after = ReadBytes(path);
  g_story = "section " + Quoted(platform::WideToAnsi(section)) + ", key " + Quoted(platform::WideToAnsi(key)) +
            ", value " + Quoted(platform::WideToAnsi(value)) + ", obstacle " +
            std::to_string(static_cast<int>(obstacle)) + ", written " + (written ? "yes" : "no") + "\nbefore " +
            (before ? Quoted(*before) : "(none)") + "\nafter  " + (after ? Quoted(*after) : "(none)") + "\n";
  if (!written) {
    if (after != before) Fail("a failed write changed the file");
    if (fuzz::ListTree(dir) != treeBefore) Fail("a failed write left something beside the file");
    if (Acceptable(section, key, value) &&
        (obstacle == Obstacle::kNone || obstacle == Obstacle::kNoFile))
      Fail("a write of acceptable names and value failed without a reason");
    return 0;
  }

  if (!Acceptable(section, key, value)) Fail("a write the contract refuses succeeded");
  if (!after) Fail("a successful write left no file");
  if (fuzz::ListTree(dir) != std::vector<std::string>{"update.cfg"}) Fail("a write left another file");

  // The written section: the same keys in the same order with the same values,
  // but the written key, which keeps its place or is added at the end.
  Section expected = old[section];
  bool replaced = false;
  for (auto& [k, v] : expected) {
    if (SameName(k, Trim(key))) {
      v = AsRead(value);
      replaced = true;
      break;
    }
  }
  if (!replaced) expected.emplace_back(Trim(key), AsRead(value));
  const size_t readAfter = after->size() + 64;
  if (ReadSection(file, section, readAfter) != expected) Fail("the written section does not read as expected");

  for (const auto& [name, keys] : old) {
    if (SameName(Trim(name), Trim(section))) continue;
    if (ReadSection(file, name, readAfter) != keys) Fail("a write changed another section");
  }
  return 0;
}
