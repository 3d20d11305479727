// The report of how a run ended, sent to the update service when the
// installation asks for it: one small form POST to <prefix>/api/report/.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "service/http_transport.h"

namespace service {

struct OutcomeReport {
  int code = 0;            // the run's outcome as the unattended modes' exit code
  std::string outcome;     // its word ("installed", "download-failed", ...)
  std::string step;        // the step that failed ("check", "download", ...), or "ok"
  std::string detail;      // the failure's words; no paths, no counts, no secrets
  std::string mode;        // "dialog", "check" or "silent"
  std::string version;     // the version installed when the run began
  std::string newVersion;  // the version the run installed, if it did
};

// The report's body: "code=..&step=..&detail=..&version=..[&new=..]&outcome=..&mode=..",
// each value percent-encoded but for A-Z a-z 0-9 - . _ ~, and cut to 200
// bytes before encoding.
std::string ReportBody(const OutcomeReport& report);

// Posts the report to "http://" (with `https`, "https://") + host + suffix +
// "/api/report/" with `headers` beside its own. The whole exchange ends
// within `limitMs` however the server answers. True when a 2xx reply came
// back; the result is for the log only.
bool SendOutcomeReport(const std::wstring& host, const std::wstring& suffix, const OutcomeReport& report,
                       const std::vector<std::wstring>& headers, bool https = false,
                       std::uint32_t limitMs = 5000);

}  // namespace service
