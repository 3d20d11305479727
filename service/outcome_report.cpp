/*
 * Builds the form body of an outcome report and posts it through PostRequest, with one time limit
 * on every phase of the exchange. ReportBody appends the fields in a fixed order through
 * AppendField. SendOutcomeReport counts the send as done only when the transport read a reply and
 * its status is 2xx, and it discards the reply's text.
 */
#include "service/outcome_report.h"

#include "service/exchange.h"

namespace service {

namespace {

void AppendField(std::string& body, const char* name, const std::string& value) {
  static const char kHex[] = "0123456789ABCDEF";
  // The separator goes only between fields, so the first field, code, starts the body bare.
  if (!body.empty()) body += '&';
  body += name;
  body += '=';
  // Cutting to 200 bytes before encoding bounds each value at 600 encoded characters; a space, for
  // example, becomes %20.
  for (const char ch : value.substr(0, 200)) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      body += ch;
    } else {
      body += '%';
      body += kHex[c >> 4];
      body += kHex[c & 15];
    }
  }
}

}  // namespace

std::string ReportBody(const OutcomeReport& report) {
  std::string body;
  AppendField(body, "code", std::to_string(report.code));
  AppendField(body, "step", report.step);
  AppendField(body, "detail", report.detail);
  AppendField(body, "version", report.version);
  if (!report.newVersion.empty()) AppendField(body, "new", report.newVersion);
  AppendField(body, "outcome", report.outcome);
  AppendField(body, "mode", report.mode);
  return body;
}

bool SendOutcomeReport(const std::wstring& host, const std::wstring& suffix, const OutcomeReport& report,
                       const std::vector<std::wstring>& headers, bool https, std::uint32_t limitMs) {
  const std::string body = ReportBody(report);
  TransportOptions options;
  options.connectTimeoutMs = limitMs;
  options.sendTimeoutMs = limitMs;
  options.receiveTimeoutMs = limitMs;
  // PostRequest uses this value as the limit on the whole exchange.
  options.checkTimeoutMs = limitMs;
  options.checkHeaders = headers;
  char reply[256];
  std::uint32_t count = 0;
  int status = 0;
  return PostRequest((https ? L"https://" : L"http://") + host + suffix + L"/api/report/", body.data(), static_cast<std::uint32_t>(body.size()),
                     reply, sizeof reply, count, status, options) &&
         status >= 200 && status <= 299;
}

}  // namespace service
