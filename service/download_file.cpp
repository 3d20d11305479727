// The package download: a body held to the size it was promised, continued
// after a break with range requests, its progress gathered for the dialog.
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "platform/files.h"
#include "platform/run_log.h"
#include "service/exchange.h"
#include "service/http_transport.h"
#include "service/progress_gather.h"
#include "service/range_fields.h"

namespace service {

namespace {

std::wstring Latin1ToWide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// One download: the first exchange and the ones that continue it. The file
// stays open from the first response to the end, so a continuation appends
// to exactly the bytes written before.
class PackageDownload : public platform::HttpResponseSink {
 public:
  PackageDownload(const std::wstring& targetFile, const TransportOptions& options, const ChunkReport& report,
                  const ChunkObserver& observe)
      : m_strTargetFile(targetFile),
        m_options(options),
        m_nLimit(static_cast<std::uint64_t>(options.packageSize > 0 ? options.packageSize : kMaxPackageBytes)),
        m_gather(report),
        m_observe(observe) {}

  bool Run(const UrlParts& url) {
    platform::HttpRequest request = MakeRequest(url, L"GET", L"WinHTTP", m_options);
    request.refresh = true;
    bool complete = false;
    std::uint32_t resumes = 0;
    for (std::uint32_t resumesLeft = m_options.resumeAttempts;; --resumesLeft, ++resumes) {
      m_bRefused = false;
      const platform::HttpResult result = platform::HttpExchange(request, *this);
      if (result == platform::HttpResult::Complete) {
        complete = !m_bRefused && HasWholeBody();
        break;
      }
      // Stopped is always our own refusal; a failure is a break in the
      // transfer, which only a body with a validator can get over.
      if (result == platform::HttpResult::Stopped || m_bRefused || Cancelled()) break;
      if (m_nLength && m_nWritten == *m_nLength) {
        complete = true;  // the break came after the last byte
        break;
      }
      if (m_strValidator.empty() || resumesLeft == 0 || !Pause()) break;
      request.headers = {L"Range: bytes=" + std::to_wstring(m_nWritten) + L"-",
                         L"If-Range: " + Latin1ToWide(m_strValidator)};
      m_bContinuing = true;
    }
    m_gather.Flush();
    const bool stored = complete && m_file.Close();
    platform::LogEvent("fetch", stored ? "stored" : Cancelled() ? "cancelled" : m_bRefused ? "refused" : "failed",
                       "status=" + std::to_string(m_nStatus) + " bytes=" + std::to_string(m_nWritten) +
                           " resumed=" + std::to_string(resumes));
    if (!stored && m_bCreated) {
      // A part of a package is no package; and a stale file emptied by this
      // run holds nothing worth keeping either.
      m_file.Close();
      platform::RemoveFile(m_strTargetFile);
    }
    return stored;
  }

 private:
  bool OnResponse(const platform::HttpResponse& response) override {
    m_nStatus = response.status;
    const bool accepted = m_bContinuing ? AcceptContinuation(response) : AcceptFirst(response);
    if (!accepted) m_bRefused = true;
    return accepted;
  }

  bool OnData(const void* data, std::size_t size) override {
    // Never a byte beyond what was promised reaches the disk.
    if (size > m_nLimit - m_nWritten || !m_file.Write(data, size)) {
      m_bRefused = true;
      return false;
    }
    m_nWritten += size;
    if (m_observe) m_observe(data, size);
    m_gather.Add(size);
    return true;
  }

  // The response to the plain request. An error page is no package and is
  // not stored; neither is a body announced longer or shorter than promised.
  bool AcceptFirst(const platform::HttpResponse& response) {
    if (response.status < 200 || response.status > 299) return false;
    m_nLength = ContentLength(response);
    if (m_nLength && *m_nLength > m_nLimit) return false;
    if (m_options.packageSize > 0) {
      if (m_nLength && *m_nLength != m_nLimit) return false;
      m_nLength = m_nLimit;
    }
    // Only a whole body (200) can be continued.
    if (response.status == 200) m_strValidator = RangeValidator(response);
    m_bCreated = m_file.Create(m_strTargetFile);
    return m_bCreated;
  }

  // The answer to a range request: the rest of the same body, from exactly
  // the first byte not yet written. A whole body (200), another part or
  // another body ends the download; it is never started over.
  bool AcceptContinuation(const platform::HttpResponse& response) {
    ContentRange range;
    if (response.status != 206 || !ParseContentRange(response, range) || !range.complete) return false;
    if (range.first != m_nWritten || range.last + 1 != *range.complete || *range.complete > m_nLimit) return false;
    if (m_nLength && *range.complete != *m_nLength) return false;
    if (const auto part = ContentLength(response); part && *part != range.last - range.first + 1) return false;
    m_nLength = range.complete;
    return true;
  }

  bool HasWholeBody() const { return !m_nLength || m_nWritten == *m_nLength; }

  bool Cancelled() const { return m_options.cancel != nullptr && m_options.cancel->load(); }

  // Waits before a continuation; false when the download was cancelled.
  bool Pause() const {
    using namespace std::chrono;
    const auto until = steady_clock::now() + milliseconds(m_options.resumePauseMs);
    while (!Cancelled()) {
      const auto now = steady_clock::now();
      if (now >= until) return true;
      std::this_thread::sleep_for(std::min<steady_clock::duration>(until - now, milliseconds(50)));
    }
    return false;
  }

  const std::wstring& m_strTargetFile;
  const TransportOptions& m_options;
  const std::uint64_t m_nLimit;  // the most bytes the body may have
  ProgressGather m_gather;
  const ChunkObserver& m_observe;
  platform::OutputFile m_file;
  bool m_bCreated = false;
  bool m_bContinuing = false;  // the running exchange is a range request
  bool m_bRefused = false;     // the running exchange was stopped by us
  int m_nStatus = 0;           // of the last response, 0 before any
  std::uint64_t m_nWritten = 0;
  std::optional<std::uint64_t> m_nLength;  // the whole body's length, once known
  std::string m_strValidator;              // empty: the body cannot be continued
};

}  // namespace

bool DownloadFile(const std::wstring& url, const std::wstring& targetFile, const ChunkReport& report,
                  const TransportOptions& options, const ChunkObserver& observe) {
  UrlParts parts;
  if (!CrackUrl(url, parts)) return false;
  // Whoever can change the reply's URL on the way could otherwise hand out
  // a package over a wire the user asked to be encrypted.
  if (options.httpsOnly && !parts.secure) return false;
  return PackageDownload(targetFile, options, report, observe).Run(parts);
}

}  // namespace service
