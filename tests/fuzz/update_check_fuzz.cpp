// The update check, the package download and the URL splitting, with the
// platform's HTTP exchange replaced by a stand-in that answers from the input:
// any status or none, a body in pieces of any size, a connection that breaks.
//
// Input: one byte choosing what runs, then per part a byte choosing a text
// from a table or (past its end) a length byte and that many bytes; then the
// response, a handful of bytes; the rest is the body. For the URL splitting
// the rest of the input is the URL.
//
// The check: the request is the documented POST, or none when the URL cannot
// be split; an answer of 1 comes only from a reply whose "result" and
// "isupdate" are true, with the record holding exactly its texts and size and
// the signature its "signature"; a reply that does not read, or whose
// "result" is not true, leaves all of them as they were.
// The download: true only for the whole body of a 2xx status, and a file only
// then, holding exactly that body; whatever was written on the way (also of a
// body that broke off, whose file is then removed) was observed in order and
// reported.
// The splitting: what is accepted has the documented shape and splits again
// to the same parts when put back together.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "http_standin.h"
#include "json/elements.h"
#include "json/reader.h"
#include "platform/text.h"
#include "scratch_dir.h"
#include "service/check_update.h"
#include "service/http_transport.h"

namespace {

namespace fs = std::filesystem;

// What the run did, printed before a finding ends it.
std::string g_story;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "update_check: %s\n%s", what, g_story.c_str());
  std::abort();
}

void Expect(bool condition, const char* what) {
  if (!condition) Fail(what);
}

class Input {
 public:
  Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

  uint8_t Byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }

  std::string Bytes(size_t n) {
    n = std::min(n, m_size - m_pos);
    std::string s(reinterpret_cast<const char*>(m_data + m_pos), n);
    m_pos += n;
    return s;
  }

  std::string Rest() { return Bytes(m_size - m_pos); }

  template <size_t N>
  std::wstring Text(const char* const (&table)[N]) {
    const uint8_t choice = Byte();
    if (choice < N) return platform::AnsiToWide(table[choice]);
    return platform::AnsiToWide(Bytes(Byte()));
  }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_pos = 0;
};

const char* const kHosts[] = {"127.0.0.1:8080", "updates.example.com", "[::1]:80", "h:0", "h:65536", "", "a@b:1"};
const char* const kSuffixes[] = {"/norvane", "", ":8080/x", "/a?b#c", "/sp ace"};
const char* const kVersions[] = {"1.0", "", "中文", "1.0&x=y"};
const char* const kUrls[] = {"http://127.0.0.1:8080/norvane/packages/pkg.zip", "https://h/p?q=1#f", "ftp://h/p",
                             "http://h:99999/p", "pkg.zip"};
const int kStatuses[] = {200, 404, 500, 301, 204, 206, 100, 0, -1, 999};

std::vector<size_t> ReadPieces(Input& in) {
  std::vector<size_t> pieces(in.Byte() % 8);
  for (size_t& piece : pieces) {
    const size_t b = in.Byte();
    piece = b * b / 8;  // from single bytes to more than the check's buffer
  }
  return pieces;
}

int ReadStatus(Input& in, bool& respond) {
  const uint8_t status = in.Byte();
  respond = status != 0;
  if (status == 0) return 0;
  return status <= std::size(kStatuses) ? kStatuses[status - 1] : static_cast<int>(in.Byte()) * 4 - 100;
}

size_t ReadBreak(Input& in) {
  const uint8_t cut = in.Byte();
  return cut == 0 ? static_cast<size_t>(-1) : static_cast<size_t>(cut - 1) * 24;
}

// The response: its status (or none), how the body is cut into pieces,
// where the connection breaks, and the body, in that order.
fuzz::HttpAnswer ReadAnswer(Input& in) {
  fuzz::HttpAnswer answer;
  answer.status = ReadStatus(in, answer.respond);
  answer.pieces = ReadPieces(in);
  answer.breakAfter = ReadBreak(in);
  answer.body = in.Rest();
  return answer;
}

std::string ReadFileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return std::move(bytes).str();
}

bool NamesOneFolder(const std::string& version) {
  if (version == "." || version == "..") return false;
  for (const char ch : version) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
  }
  return true;
}

// The reply, read independently.
struct Reply {
  bool read = false;        // it is JSON with an object at the top
  bool updates = false;     // "result" and "isupdate" are both true
  bool resultTrue = false;  // "result" is true
  std::string version, url, signature;
  double size = 0;
};

Reply ReadReplyText(const std::string& text) {
  Reply reply;
  json::Object object;
  std::istringstream stream(text);
  try {
    json::Reader::Read(object, stream);
  } catch (const json::Exception&) {
    return reply;
  }
  reply.read = true;
  auto member = [&object](const char* name) {
    const auto it = object.Find(name);
    return it == object.End() ? json::UnknownElement() : it->element;
  };
  auto isTrue = [&member](const char* name) { return member(name) == json::UnknownElement(json::Boolean(true)); };
  reply.resultTrue = isTrue("result");
  reply.updates = reply.resultTrue && isTrue("isupdate");
  json::UnknownElement version = member("new_ver"), url = member("url"), size = member("size");
  reply.version = static_cast<json::String&>(version).Value();
  reply.url = static_cast<json::String&>(url).Value();
  reply.size = static_cast<json::Number&>(size).Value();
  if (const auto it = object.Find("signature"); it != object.End()) {
    json::UnknownElement copy(it->element);
    if (copy == json::UnknownElement(json::String(static_cast<json::String&>(copy).Value())))
      reply.signature = static_cast<json::String&>(copy).Value();
  }
  return reply;
}

void Check(Input& in) {
  g_story.clear();
  const std::wstring host = in.Text(kHosts);
  const std::wstring suffix = in.Text(kSuffixes);
  const std::wstring version = in.Text(kVersions);
  const fuzz::HttpAnswer answer = ReadAnswer(in);
  fuzz::SetHttpServer([&answer](const platform::HttpRequest&, size_t) { return answer; });

  UpdateInfo info{};
  std::wstring newVersion = L"unchanged";
  std::string signature = "unchanged";
  const int result = service::CheckUpdate(host, suffix, version, info, newVersion, signature);
  Expect(result == 0 || result == 1, "the check answered neither 0 nor 1");

  const std::wstring url = L"http://" + host + suffix + L"/api/check/";
  const std::string body = "ver=" + platform::WideToAnsi(version);
  service::UrlParts parts;
  const bool asked = service::CrackUrl(url, parts) && body.size() < 5120;
  const auto& calls = fuzz::HttpCalls();
  Expect(calls.size() == (asked ? 1u : 0u), "the check asked the service not exactly once");
  if (asked) {
    const platform::HttpRequest& r = calls[0].request;
    Expect(r.verb == L"POST" && r.host == parts.host && r.port == parts.port && !r.secure &&
               r.target == parts.RequestTarget() && r.userAgent == L"A WinHTTP Example Program/1.0",
           "the check's request line or agent");
    Expect(r.headers == std::vector<std::wstring>{L"Content-Type: application/x-www-form-urlencoded"},
           "the check's headers");
    Expect(calls[0].body == body, "the check's body");
  }

  // What the check can read: the reply up to its buffer, when it came whole
  // or filled the buffer, up to its first zero byte.
  std::string reply;
  const size_t delivered = std::min(answer.body.size(), answer.breakAfter);
  if (asked && answer.respond && (delivered == answer.body.size() || delivered >= 5120))
    reply = answer.body.substr(0, 5120);
  reply.resize(std::strlen(reply.c_str()));

  const Reply read = ReadReplyText(reply);
  const UpdateInfo untouched{};
  if (!read.resultTrue) {
    Expect(result == 0, "an update from a reply that does not read or whose result is not true");
    Expect(std::memcmp(&info, &untouched, sizeof info) == 0 && newVersion == L"unchanged" &&
               signature == "unchanged",
           "a reply that does not read or whose result is not true changed the record");
  }
  if (result == 1) {
    Expect(read.updates, "an update from a reply that does not say so");
    Expect(NamesOneFolder(read.version) && read.version == info.szNewVersion && read.url == info.szPackageUrl,
           "the record's texts differ from the reply's");
    Expect(std::isfinite(read.size) && info.nPackageSize == static_cast<int64_t>(std::trunc(read.size)) &&
               info.nPackageSize >= INT32_MIN && info.nPackageSize <= INT32_MAX,
           "the record's size differs from the reply's");
    Expect(newVersion == platform::AnsiToWide(info.szNewVersion), "the new version differs from the record's");
    Expect(signature == read.signature, "the signature differs from the reply's");
  }
  // A record filled for an answer of 0 ("isupdate" false) is allowed; one
  // that is not terminated never is.
  Expect(std::memchr(info.szNewVersion, 0, sizeof info.szNewVersion) != nullptr, "version not terminated");
  Expect(std::memchr(info.szPackageUrl, 0, sizeof info.szPackageUrl) != nullptr, "URL not terminated");
}

void Download(Input& in) {
  g_story.clear();
  const std::wstring url = in.Text(kUrls);
  const fuzz::HttpAnswer answer = ReadAnswer(in);
  fuzz::SetHttpServer([&answer](const platform::HttpRequest&, size_t) { return answer; });

  const fs::path dir = fuzz::FreshFolder(fuzz::ScratchRoot() / "download");
  const fs::path target = dir / "pkg.zip";
  uint64_t reported = 0;
  std::string observed;
  const bool ok = service::DownloadFile(
      url, target.wstring(), [&reported](uint32_t bytes) { reported += bytes; }, {},
      [&observed](const void* data, size_t size) { observed.append(static_cast<const char*>(data), size); });

  service::UrlParts parts;
  const bool asked = service::CrackUrl(url, parts);
  Expect(fuzz::HttpCalls().size() == (asked ? 1u : 0u), "the download asked not exactly once");
  const bool success = answer.status >= 200 && answer.status <= 299;
  const size_t delivered = std::min(answer.body.size(), answer.breakAfter);
  const bool package = asked && answer.respond && success;
  Expect(ok == (package && delivered == answer.body.size()), "the download's result");
  Expect(fs::exists(target) == ok, "a file for a download that failed, or none for one that did not");
  if (ok) Expect(ReadFileBytes(target) == answer.body, "the file differs from the body");
  Expect(package || observed.empty(), "bytes observed of a response that is no package");
  Expect(observed == answer.body.substr(0, observed.size()), "the observer saw other bytes than the body's");
  Expect(reported == observed.size(), "the reports do not add up to the bytes written");
}

void Split(Input& in) {
  const std::wstring url = platform::AnsiToWide(in.Rest());
  service::UrlParts parts;
  if (!service::CrackUrl(url, parts)) return;
  for (const wchar_t c : url) Expect(c >= 0x20 && c != 0x7F, "a control character was accepted");
  Expect(parts.secure == (parts.scheme.size() == 5), "the scheme and the security disagree");
  Expect(!parts.host.empty() && parts.port != 0, "no host or no port");
  for (const auto* part : {&parts.scheme, &parts.host, &parts.path, &parts.extraInfo})
    Expect(part->size() < service::kUrlPartCapacity, "a part longer than its capacity");
  Expect(parts.path.empty() || parts.path[0] == L'/', "a path that does not begin with /");
  Expect(parts.extraInfo.empty() || parts.extraInfo[0] == L'?' || parts.extraInfo[0] == L'#',
         "extra information that is no query or fragment");
  const std::wstring target = parts.RequestTarget();
  Expect(!target.empty() && target[0] == L'/' && target.find(L'#') == std::wstring::npos, "the request target");

  const std::wstring again = parts.scheme + L"://" + parts.host + L":" + std::to_wstring(parts.port) + parts.path +
                             parts.extraInfo;
  service::UrlParts second;
  Expect(service::CrackUrl(again, second), "the parts put together do not split");
  Expect(second.host == parts.host && second.port == parts.port && second.path == parts.path &&
             second.extraInfo == parts.extraInfo && second.secure == parts.secure,
         "the parts put together split differently");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  switch (in.Byte() % 3) {
    case 0: Check(in); break;
    case 1: Download(in); break;
    default: Split(in); break;
  }
  return 0;
}
