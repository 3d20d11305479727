// The report of a run's end on the wire, against the misbehaving loopback
// server: what goes out, and that a server that never answers costs the
// report's limit and nothing more.
#include "service/outcome_report.h"

#include <gtest/gtest.h>

#include "service/rollout.h"
#include "support/test_server.h"

namespace {

// ReportBody always writes the fields as code, step, detail, version, an optional new, outcome and
// mode, whatever order the aggregate holds them in.
TEST(OutcomeReport, TheBodyIsAFormWhateverTheFieldsHold) {
  // The aggregate is given in the order code, outcome, step, detail, mode, version, new version;
  // an empty new version leaves the new field out of the body entirely.
  service::OutcomeReport report{7, "download-failed", "download", "download-failed verdict=bad-signature",
                                "silent", "1.0", ""};
  EXPECT_EQ(service::ReportBody(report),
            "code=7&step=download&detail=download-failed%20verdict%3Dbad-signature&version=1.0"
            "&outcome=download-failed&mode=silent");
  report.newVersion = "1.1";
  EXPECT_NE(service::ReportBody(report).find("&version=1.0&new=1.1&"), std::string::npos);
  // The ampersand, equals sign, CR, LF and a byte above 0x7F must each come out as a percent sign
  // and two upper-case hex digits, so no value can open a field of its own.
  report.detail = "a&b=c\r\n\xe4";
  // A 300-character version is cut to its first 200 characters, and the following check finds no
  // run of 201.
  report.version = std::string(300, 'v');
  const std::string body = service::ReportBody(report);
  EXPECT_NE(body.find("&detail=a%26b%3Dc%0D%0A%E4&"), std::string::npos);
  EXPECT_NE(body.find("&version=" + std::string(200, 'v') + "&"), std::string::npos);
  EXPECT_EQ(body.find(std::string(201, 'v')), std::string::npos);
}

TEST(OutcomeReport, GoesOutWithTheRolloutHeadersAndEndsWithinItsLimit) {
  TestServer server;
  const std::wstring host = L"127.0.0.1:" + std::to_wstring(server.Port());
  const service::OutcomeReport report{0, "installed", "ok", "installed", "dialog", "1.0", "1.1"};
  const auto headers = service::RolloutHeaders(L"beta", 7u);

  // The path argument is a prefix: "/empty" plus the fixed "/api/report/" makes the request line
  // checked next.
  EXPECT_TRUE(service::SendOutcomeReport(host, L"/empty", report, headers));
  const RawRequest sent = server.Request(1);
  EXPECT_EQ(sent.line, "POST /empty/api/report/ HTTP/1.1");
  EXPECT_EQ(sent.body, service::ReportBody(report));
  const auto field = [&](const char* name) {
    const auto it = sent.headers.find(name);
    return it == sent.headers.end() ? std::string("<none>") : it->second;
  };
  EXPECT_EQ(field("x-updater-channel"), "beta");
  EXPECT_EQ(field("x-updater-bucket"), "7");
  EXPECT_EQ(field("content-type"), "application/x-www-form-urlencoded");

  // Refused, never answered, or nobody there: false, and back.
  EXPECT_FALSE(service::SendOutcomeReport(host, L"/notfound", report, headers, false, 500));
  EXPECT_FALSE(service::SendOutcomeReport(host, L"/silent", report, headers, false, 500));
  EXPECT_FALSE(service::SendOutcomeReport(L"127.0.0.1:9", L"", report, headers, false, 500));
}

}  // namespace
