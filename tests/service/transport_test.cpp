// The transport against a real loopback server that records what reaches the
// wire and misbehaves on request.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/files.h"
#include "service/http_transport.h"
#include "support/environment.h"
#include "support/test_server.h"

namespace {

using service::CrackUrl;
using service::DownloadFile;
using service::PostRequest;
using service::TransportOptions;
using service::UrlParts;

// Waits shortened so that a silent server fails a test quickly.
TransportOptions ShortWaits() {
  // Five seconds to connect and 300 ms per send or receive. checkTimeoutMs bounds a whole check
  // exchange, which the trickle case below relies on, and resumePauseMs keeps the gap before a
  // continued download to 10 ms.
  TransportOptions o;
  o.connectTimeoutMs = 5000;
  o.sendTimeoutMs = 300;
  o.receiveTimeoutMs = 300;
  o.checkTimeoutMs = 2000;
  o.resumePauseMs = 10;
  return o;
}

// Compared as a set, the result pins down exactly which headers were sent: a missing header and an
// extra one both fail.
std::set<std::string> HeaderNames(const RawRequest& r) {
  std::set<std::string> names;
  for (const auto& [name, value] : r.headers)
    // The system client on Windows announces this itself; nothing else may
    // come along.
    if (!(name == "connection" && value == "Keep-Alive")) names.insert(name);
  return names;
}

std::string Header(const RawRequest& r, const std::string& name) {
  const auto it = r.headers.find(name);
  return it == r.headers.end() ? "<none>" : it->second;
}

// ---------------------------------------------------------------------------
// Splitting URLs

struct CrackCase {
  std::wstring url;
  std::wstring host;
  std::uint16_t port;
  std::wstring path;
  std::wstring extra;
  bool secure;
  // The expected RequestTarget(): the path plus the query without the fragment, or "/" when the
  // path is empty.
  std::wstring target;
};

TEST(CrackUrl, SplitsHostPortPathAndExtraInformation) {
  const std::vector<CrackCase> cases = {
      {L"http://example.com/a/b.zip", L"example.com", 80, L"/a/b.zip", L"", false, L"/a/b.zip"},
      {L"HTTP://Example.com:8080/api/check/", L"Example.com", 8080, L"/api/check/", L"", false, L"/api/check/"},
      {L"https://example.com/pkg.zip", L"example.com", 443, L"/pkg.zip", L"", true, L"/pkg.zip"},
      {L"https://example.com:8443", L"example.com", 8443, L"", L"", true, L"/"},
      {L"http://h/p.zip?sig=a%2Fb&t=2#frag", L"h", 80, L"/p.zip", L"?sig=a%2Fb&t=2#frag", false,
       L"/p.zip?sig=a%2Fb&t=2"},
      {L"http://h?x=1", L"h", 80, L"", L"?x=1", false, L"/?x=1"},
      {L"http://h/p#only-fragment", L"h", 80, L"/p", L"#only-fragment", false, L"/p"},
      {L"http://user:pw@h:81/p", L"h", 81, L"/p", L"", false, L"/p"},
      {L"http://[::1]:8080/p", L"[::1]", 8080, L"/p", L"", false, L"/p"},
      {L"http://h:/p", L"h", 80, L"/p", L"", false, L"/p"},
      {L"http://h:65535/", L"h", 65535, L"/", L"", false, L"/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.url.begin(), c.url.end()));
    UrlParts parts;
    ASSERT_TRUE(CrackUrl(c.url, parts));
    EXPECT_EQ(parts.host, c.host);
    EXPECT_EQ(parts.port, c.port);
    EXPECT_EQ(parts.path, c.path);
    EXPECT_EQ(parts.extraInfo, c.extra);
    EXPECT_EQ(parts.secure, c.secure);
    EXPECT_EQ(parts.RequestTarget(), c.target);
  }
}

TEST(CrackUrl, RefusesOtherSchemesAndMalformedUrls) {
  // Port 0, port 65536, a letter in the port, an unclosed bracket, a space in the host and a CR LF
  // pair in the path are all refused, as are non-HTTP schemes and an empty string.
  for (const std::wstring url : {L"ftp://h/p", L"file:///etc/passwd", L"h/p.zip", L"http:/h/p", L"http:///p",
                                 L"http://h:65536/", L"http://h:0/", L"http://h:8o/", L"http://[::1/p",
                                 L"http://h x/", L"http://h/p\r\nX-Injected: 1", L""}) {
    SCOPED_TRACE(std::string(url.begin(), url.end()));
    UrlParts parts;
    EXPECT_FALSE(CrackUrl(url, parts));
  }
}

TEST(CrackUrl, EachPartHoldsAtMost255Characters) {
  // The leading "/" or "?" counts toward the 255, so 254 more characters fill the path or the
  // extra part.
  const std::wstring fits(255 - 1, L'a');  // with the leading "/" or "?"
  const std::wstring host255(255, L'h');
  UrlParts parts;
  EXPECT_TRUE(CrackUrl(L"http://" + host255 + L"/p", parts));
  EXPECT_FALSE(CrackUrl(L"http://" + host255 + L"h/p", parts));
  EXPECT_TRUE(CrackUrl(L"http://h/" + fits, parts));
  EXPECT_FALSE(CrackUrl(L"http://h/" + fits + L"a", parts));
  EXPECT_TRUE(CrackUrl(L"http://h/p?" + fits, parts));
  EXPECT_FALSE(CrackUrl(L"http://h/p?" + fits + L"a", parts));
}

// ---------------------------------------------------------------------------
// What reaches the wire

TEST(Wire, CheckPostsTheFormBodyWithItsHeadersOnly) {
  // The second body is long enough that a client would ask for a
  // "100-continue" first; the check never does.
  for (const std::string& body : {std::string("ver=1.0"), "ver=" + std::string(5115, '9')}) {
    TestServer server;
    server.Dir().Write("r.json", "{\"result\":true}");
    // The buffer is larger than either reply; count starts at 99 so that a value left unset would
    // show.
    char reply[5120] = {};
    std::uint32_t count = 99;
    ASSERT_TRUE(PostRequest(server.Url("/reply/r.json/api/check/"), body.data(),
                            static_cast<std::uint32_t>(body.size()), reply, sizeof reply, count));
    EXPECT_EQ(std::string(reply, count), "{\"result\":true}");

    // One record means one request: no second request followed the first.
    ASSERT_EQ(server.RecordCount(), 1);
    const RawRequest r = server.Request(1);
    EXPECT_EQ(r.line, "POST /reply/r.json/api/check/ HTTP/1.1");
    // Besides host and user-agent, the check sends only the form's two content headers.
    EXPECT_EQ(HeaderNames(r), (std::set<std::string>{"host", "user-agent", "content-type", "content-length"}));
    EXPECT_EQ(Header(r, "host"), "127.0.0.1:" + std::to_string(server.Port()));
    EXPECT_EQ(Header(r, "user-agent"), "A WinHTTP Example Program/1.0");
    EXPECT_EQ(Header(r, "content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(Header(r, "content-length"), std::to_string(body.size()));
    EXPECT_EQ(r.body, body);
  }
}

TEST(Wire, DownloadSendsPathAndQueryButNoFragment) {
  TestServer server;
  TempDir dir;
  // The fragment "#part" must not reach the server, while the encoded "%2F" in the query goes out
  // unchanged.
  ASSERT_TRUE(DownloadFile(server.Url("/body/10?sig=a%2Fb&x=1#part"), (dir / "p.zip").wstring(), nullptr));
  EXPECT_EQ(dir.Read("p.zip"), Pattern(0, 10));

  ASSERT_EQ(server.RecordCount(), 1);
  const RawRequest r = server.Request(1);
  EXPECT_EQ(r.line, "GET /body/10?sig=a%2Fb&x=1 HTTP/1.1");
  // A download sends no body headers, only the two no-cache headers next to host and user-agent.
  EXPECT_EQ(HeaderNames(r), (std::set<std::string>{"host", "user-agent", "cache-control", "pragma"}));
  EXPECT_EQ(Header(r, "user-agent"), "WinHTTP");
  EXPECT_EQ(Header(r, "cache-control"), "no-cache");
  EXPECT_EQ(Header(r, "pragma"), "no-cache");
  EXPECT_EQ(r.body, "");
}

TEST(Wire, CharactersThatCannotStandInARequestLineGoOutEscaped) {
  TestServer server;
  TempDir dir;
  // The space becomes %20 and the non-ASCII character becomes the percent-encoded bytes of its
  // UTF-8 form.
  ASSERT_TRUE(DownloadFile(server.Url("/body/3") + L"?name=a b&v=\u7248", (dir / "p.zip").wstring(), nullptr));
  EXPECT_EQ(server.Request(1).line, "GET /body/3?name=a%20b&v=%E7%89%88 HTTP/1.1");
}

TEST(Wire, HttpsUrlNeverGoesOutInTheClear) {
  // A plain server on the port: a secure client opens with a TLS handshake
  // (record type 22), never with a request line.
  TestServer server;
  TempDir dir;
  EXPECT_FALSE(DownloadFile(server.Url("/body/10", "https"), (dir / "p.zip").wstring(), nullptr, ShortWaits()));
  // A failed download leaves no file at the target.
  EXPECT_FALSE(std::filesystem::exists(dir / "p.zip"));
  ASSERT_EQ(server.RecordCount(), 1);
  const std::string raw = server.Raw(1);
  ASSERT_FALSE(raw.empty());
  EXPECT_EQ(raw[0], '\x16');
}

TEST(Wire, HttpsOnlyRefusesAPlainUrlBeforeSendingAnything) {
  TestServer server;
  TempDir dir;
  TransportOptions options = ShortWaits();
  options.httpsOnly = true;
  EXPECT_FALSE(DownloadFile(server.Url("/body/10"), (dir / "p.zip").wstring(), nullptr, options));
  EXPECT_FALSE(std::filesystem::exists(dir / "p.zip"));
  // No record at all means that httpsOnly rejects the URL before any connection is opened.
  EXPECT_EQ(server.RecordCount(), 0);
}

TEST(Wire, ProxyFromTheEnvironmentIsUsed) {
  if (platform::kPathSeparator == L'\\')
    GTEST_SKIP() << "on Windows the proxy comes from the system's configuration, not from the environment";
  // The loopback server stands in as the proxy; the package host does not
  // exist, so only a request through the proxy can succeed.
  TestServer proxy;
  const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.Port());
  SetEnv("http_proxy", proxyUrl.c_str());
  TempDir dir;
  const bool ok = DownloadFile(L"http://updates.example.invalid/body/5", (dir / "p.zip").wstring(), nullptr);
  // The variable is removed before the assertion, because a failing ASSERT returns early and would
  // otherwise leave the proxy set for the tests that follow.
  UnsetEnv("http_proxy");
  ASSERT_TRUE(ok);
  EXPECT_EQ(dir.Read("p.zip"), Pattern(0, 5));
  // Through a proxy, the request line carries the absolute URL rather than just the path.
  EXPECT_EQ(proxy.Request(1).line, "GET http://updates.example.invalid/body/5 HTTP/1.1");
}

// ---------------------------------------------------------------------------
// The check's reply

TEST(PostRequest, ReadsTheReplyToItsEndOrTheCapacity) {
  struct Case {
    const char* name;
    std::string path;
    bool ok;
    std::string reply;  // what the buffer holds afterwards (rest zero)
  };
  // The 404 page the test server sends; an error status is still a successful exchange whose body
  // becomes the reply.
  const std::string page = "<html><head><title>404 Not Found</title></head><body><h1>Not Found</h1></body></html>";
  // A failed case expects an empty reply: even when 400 of 1000 bytes arrived before a cut or a
  // stall, count is 0 and the buffer is left all zero.
  const std::vector<Case> cases = {
      {"reply in three pieces", "/pieces/3/1000", true, Pattern(0, 3000)},
      {"reply longer than the buffer", "/body/10000", true, Pattern(0, 5120)},
      {"error status: its body is the reply", "/notfound", true, page},
      {"empty reply", "/empty", true, ""},
      {"connection cut mid-body", "/cut/1000/400", false, ""},
      {"silent server", "/silent", false, ""},
      {"server stalls mid-body", "/stall/1000/400", false, ""},
      // Each pause is shorter than the receive time-out; only the deadline of
      // the whole exchange ends it.
      {"server trickles its reply", "/trickle/r.json", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server;
    // The file served by the /reply and /trickle routes, padded so that the trickle has more bytes
    // to send.
    server.Dir().Write("r.json", R"({"result":true,"isupdate":true,"new_ver":"2","size":10,"url":"u"})" +
                                     std::string(100, ' '));
    std::vector<char> reply(5120, '\0');
    std::uint32_t count = 99;
    EXPECT_EQ(PostRequest(server.Url(c.path), "ver=1", 5, reply.data(), 5120, count, ShortWaits()), c.ok);
    // The reply of 10000 bytes is cut to the buffer's 5120 and still counts as success.
    EXPECT_EQ(count, c.reply.size());
    std::string expected = c.reply;
    expected.resize(5120, '\0');
    EXPECT_EQ(std::string(reply.data(), reply.size()), expected);
  }
}

TEST(PostRequest, NothingIsSentForAUrlThatCannotBeSplit) {
  TestServer server;
  char reply[16] = {};
  std::uint32_t count = 99;
  // A path of 300 characters exceeds the 255-character limit on a part, so the URL cannot be
  // split.
  const std::wstring tooLong = server.Url("/" + std::string(300, 'a'));
  EXPECT_FALSE(PostRequest(tooLong, "ver=1", 5, reply, sizeof reply, count));
  EXPECT_FALSE(PostRequest(L"ftp://127.0.0.1/x", "ver=1", 5, reply, sizeof reply, count));
  // Both failed calls leave count at 0, not at its starting 99.
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(server.RecordCount(), 0);
}

TEST(PostRequest, NoServerIsAnEmptyReply) {
  // Port 1 on loopback: nothing listens there, the connection is refused.
  char reply[16] = {};
  std::uint32_t count = 99;
  EXPECT_FALSE(PostRequest(L"http://127.0.0.1:1/api/check/", "ver=1", 5, reply, sizeof reply, count));
  EXPECT_EQ(count, 0u);
  // The buffer is untouched when no connection is made.
  EXPECT_EQ(std::string(reply, sizeof reply), std::string(sizeof reply, '\0'));
}

// ---------------------------------------------------------------------------
// The download

class Download : public ::testing::Test {
 protected:
  std::wstring Target() const { return (m_dir / "pkg.zip").wstring(); }
  bool Exists() const { return std::filesystem::exists(m_dir / "pkg.zip"); }
  std::string Stored() const { return m_dir.Read("pkg.zip"); }
  // The total of all reported byte counts, compared against file sizes and observed bytes.
  std::uint64_t Sum() const {
    std::uint64_t s = 0;
    for (auto n : m_reports) s += n;
    return s;
  }
  // The report callback used by most tests: it only records each count for later checks.
  service::ChunkReport Recorder() {
    return [this](std::uint32_t n) { m_reports.push_back(n); };
  }

  TestServer m_server;
  TempDir m_dir;
  std::vector<std::uint32_t> m_reports;
};

TEST_F(Download, EachPieceIsWrittenThenObservedThenReported) {
  // Pieces 0.2 s apart: more time than reports are gathered for, so each is
  // reported once it is in the file.
  auto report = [this](std::uint32_t n) {
    m_reports.push_back(n);
    // At each report the file already holds exactly the bytes reported so far, this one included.
    EXPECT_EQ(std::filesystem::file_size(m_dir / "pkg.zip"), Sum());
  };
  // The observer sees each piece's bytes after they are in the file and
  // before the piece is reported.
  std::string observed;
  auto observe = [&](const void* data, std::size_t size) {
    observed.append(static_cast<const char*>(data), size);
    EXPECT_EQ(std::filesystem::file_size(m_dir / "pkg.zip"), observed.size());
    // Reports never run ahead: the bytes reported so far plus this piece stay within the bytes
    // observed.
    EXPECT_LE(Sum() + size, observed.size());
  };
  ASSERT_TRUE(DownloadFile(m_server.Url("/pieces/3/1000"), Target(), report, {}, observe));
  EXPECT_EQ(Sum(), 3000u);
  // Every report here is a multiple of 1000, so no piece is split across two reports.
  for (const auto n : m_reports) EXPECT_EQ(n % 1000, 0u);
  EXPECT_EQ(Stored(), Pattern(0, 3000));
  EXPECT_EQ(observed, Stored());
}

TEST_F(Download, ReportsGatherThePiecesThatArriveTogether) {
  // One report per piece would be one wait for the dialog per piece.
  constexpr std::uint32_t kSize = 8u << 20;
  std::uint64_t pieces = 0;
  auto observe = [&](const void*, std::size_t) { ++pieces; };
  ASSERT_TRUE(DownloadFile(m_server.Url("/body/" + std::to_string(kSize)), Target(), Recorder(), {}, observe));
  EXPECT_EQ(Sum(), kSize) << "the last gathered bytes are reported before the call returns";
  // At most half as many reports as observed pieces, so on average at least two pieces are
  // gathered per report.
  EXPECT_LE(m_reports.size() * 2, pieces);
}

TEST_F(Download, EmptyBodyGivesAnEmptyFileAndNoReport) {
  // The stale content has to be replaced, not appended to or kept.
  m_dir.Write("pkg.zip", "stale bytes of an earlier try");
  ASSERT_TRUE(DownloadFile(m_server.Url("/empty"), Target(), Recorder()));
  EXPECT_TRUE(Exists());
  EXPECT_EQ(Stored(), "");
  EXPECT_TRUE(m_reports.empty());
}

TEST_F(Download, ErrorStatusStoresNothing) {
  // The 404 body arrives, but it is neither stored nor reported.
  EXPECT_FALSE(DownloadFile(m_server.Url("/notfound"), Target(), Recorder()));
  EXPECT_FALSE(Exists());
  EXPECT_TRUE(m_reports.empty());
}

// Servers that send more or less than they promised, break off, or answer a
// range request with something else than the rest of the body.
TEST_F(Download, MisbehavingServers) {
  // SIZE_MAX marks a case that must leave no file at all.
  constexpr size_t kNoFile = SIZE_MAX;
  struct Case {
    const char* name;
    std::string path;
    // 0 means the check announced no size; the bound on disk then falls back to kMaxPackageBytes.
    std::int64_t size;  // as the check announced it
    bool ok;
    size_t stored;      // pattern bytes in the file afterwards, or kNoFile
    int requests;         // 0: not counted
    std::string range;    // Range and If-Range of the last request ("" for none)
    std::string ifRange;
  };
  // The validators the flaky route sends, which a continuation must echo back in If-Range.
  const std::string etag = "\"pkg-v1\"", date = "Wed, 21 Oct 2015 07:28:00 GMT";
  // Continuations resume where the body broke: with breaks of 20000 bytes, requests 2, 3 and 4 ask
  // for 20000-, 40000- and 60000-, and the fourth completes the body. When a fourth break comes,
  // no fifth request is made and the download fails.
  const std::vector<Case> cases = {
      {"endless body", "/endless", 100000, false, kNoFile, 1, "", ""},
      {"endless body announced longer than the size", "/endless?announce=200000", 100000, false, kNoFile, 1, "", ""},
      {"endless body announced past 2 GiB, no size", "/endless?announce=3000000000", 0, false, kNoFile, 1, "", ""},
      {"body cut short, with Content-Length", "/cut/100000/40000", 100000, false, kNoFile, 1, "", ""},
      {"body cut short, without Content-Length", "/short/40000", 100000, false, kNoFile, 1, "", ""},
      {"without Content-Length or size, the end is the end", "/short/40000", 0, true, 40000, 1, "", ""},
      {"server stalls mid-body", "/stall/1000/400", 0, false, kNoFile, 1, "", ""},
      {"server never answers", "/silent", 0, false, kNoFile, 1, "", ""},
      // (WinHTTP under wine takes the location for a path on the same server.)
      {"redirect to another scheme", "/redirect?to=file%3A%2F%2F%2Fetc%2Fhostname", 0, false, kNoFile, 0, "", ""},
      {"reset mid-body, continued after its ETag", "/flaky/100000/30000", 100000, true, 100000, 2, "bytes=30000-",
       etag},
      {"stalled read, continued after its Last-Modified", "/flaky/100000/30000?how=stall&validator=date", 100000,
       true, 100000, 2, "bytes=30000-", date},
      {"three breaks, three continuations", "/flaky/100000/20000?breaks=3", 0, true, 100000, 4, "bytes=60000-",
       etag},
      {"a fourth break is not continued", "/flaky/100000/20000?breaks=4", 100000, false, kNoFile, 4,
       "bytes=60000-", etag},
      {"break without a validator", "/flaky/100000/30000?validator=none", 100000, false, kNoFile, 1, "", ""},
      {"a weak ETag guards no range", "/flaky/100000/30000?validator=weak", 100000, false, kNoFile, 1, "", ""},
      {"range ignored: the whole body again", "/flaky/100000/30000?range=ignore", 100000, false, kNoFile, 2,
       "bytes=30000-", etag},
      {"range answered from another offset", "/flaky/100000/30000?range=wrong", 100000, false, kNoFile, 2,
       "bytes=30000-", etag},
      {"range of another body", "/flaky/100000/30000?range=other", 100000, false, kNoFile, 2, "bytes=30000-", etag},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server;
    // A new server per case starts its request count at zero; the old file is removed so that
    // Exists() reflects only this case.
    std::filesystem::remove(m_dir / "pkg.zip");
    m_reports.clear();
    std::string observed;
    std::uintmax_t largest = 0;
    auto observe = [&](const void* data, std::size_t size) {
      observed.append(static_cast<const char*>(data), size);
      // The largest file size seen after any piece, checked against the promised size below.
      largest = std::max(largest, std::filesystem::file_size(m_dir / "pkg.zip"));
    };
    TransportOptions options = ShortWaits();
    options.packageSize = c.size;
    EXPECT_EQ(DownloadFile(server.Url(c.path), Target(), Recorder(), options, observe), c.ok);

    if (c.stored == kNoFile) {
      EXPECT_FALSE(Exists());
    } else {
      EXPECT_TRUE(Stored() == Pattern(0, c.stored)) << Stored().size() << " bytes stored";
    }
    // Never more on disk than promised; every byte shown once, in order,
    // never one that was thrown away; every byte written reported.
    EXPECT_LE(largest, static_cast<std::uintmax_t>(c.size > 0 ? c.size : service::kMaxPackageBytes));
    // The observed bytes must be a prefix of the pattern, so a restarted or misplaced body shown
    // again would break the match.
    EXPECT_TRUE(observed == Pattern(0, observed.size()));
    EXPECT_EQ(Sum(), observed.size());

    // The redirect case leaves its request count unchecked.
    if (c.requests == 0) continue;
    ASSERT_EQ(server.RecordCount(), c.requests);
    const RawRequest last = server.Request(c.requests);
    EXPECT_EQ(Header(last, "range"), c.range.empty() ? "<none>" : c.range);
    EXPECT_EQ(Header(last, "if-range"), c.ifRange.empty() ? "<none>" : c.ifRange);
  }
}

TEST_F(Download, TargetThatCannotBeCreatedFails) {
  // The parent directory does not exist, so the file cannot be created; the download fails before
  // anything is reported.
  EXPECT_FALSE(DownloadFile(m_server.Url("/body/100"), (m_dir / "missing" / "pkg.zip").wstring(), Recorder()));
  EXPECT_TRUE(m_reports.empty());
}

TEST_F(Download, PlainRedirectIsFollowed) {
  const std::string to = "http%3A%2F%2F127.0.0.1%3A" + std::to_string(m_server.Port()) + "%2Fbody%2F100";
  // The target URL is percent-encoded inside the query so it survives as one parameter.
  ASSERT_TRUE(DownloadFile(m_server.Url("/redirect?to=" + to), Target(), Recorder()));
  EXPECT_EQ(Stored(), Pattern(0, 100));
  EXPECT_EQ(Sum(), 100u);
  ASSERT_EQ(m_server.RecordCount(), 2);
  // The second request goes to the redirect's target on the same server.
  EXPECT_EQ(m_server.Request(2).line, "GET /body/100 HTTP/1.1");
}

TEST_F(Download, CancelStopsARunningDownload) {
  // The server holds the second piece back until an ack that never comes; the
  // flag set in the first report must end the wait.
  std::atomic<bool> cancel{false};
  TransportOptions options;
  options.cancel = &cancel;
  auto report = [&](std::uint32_t n) {
    m_reports.push_back(n);
    cancel = true;
  };
  EXPECT_FALSE(DownloadFile(m_server.Url("/pieces/3/1000?ack"), Target(), report, options));
  // Exactly one report: the wait for the held-back second piece ended on the flag instead of
  // continuing.
  EXPECT_EQ(m_reports, (std::vector<std::uint32_t>{1000}));
  EXPECT_FALSE(Exists()) << "a part of a package is no package";
}

TEST_F(Download, UrlThatCannotBeSplitCreatesNothing) {
  // "pkg.zip" has no scheme, so the call fails without creating a file or sending a request.
  EXPECT_FALSE(DownloadFile(L"pkg.zip", Target(), Recorder()));
  EXPECT_FALSE(Exists());
  EXPECT_EQ(m_server.RecordCount(), 0);
}

}  // namespace
