#include "ui/outcome_report.h"

#include <string>

#include "platform/files.h"
#include "platform/run_log.h"
#include "platform/text.h"
#include "service/outcome_report.h"
#include "service/rollout.h"

namespace {

std::wstring Value(ConfigPort& config, const wchar_t* section, const wchar_t* key) {
  CZtSection values;
  std::wstring value;
  if (config.GetSection(section, values) != 1 || values.GetValue(key, value) != 1) return {};
  return value;
}

// Whether the run ended by a failure, as opposed to ending where it meant to.
bool Failed(RunOutcome outcome) {
  return outcome != RunOutcome::kInstalled && outcome != RunOutcome::kUpdateAvailable &&
         outcome != RunOutcome::kNoUpdate && outcome != RunOutcome::kDeferred;
}

}  // namespace

void ReportRunEnd(ConfigPort& config, const std::optional<RunEnd>& end, RunMode mode) {
  if (!end) return;
  if (config.Load(std::wstring(L".") + platform::kPathSeparator + L"update.cfg") != 1) return;
  if (Value(config, L"UPDATE", L"REPORT") != L"1") return;
  const std::wstring host = Value(config, L"SERVER", L"MSG_SERVER_HOST");
  if (host.empty()) return;
  std::wstring channel = Value(config, L"UPDATE", L"CHANNEL");
  if (!service::IsChannelName(channel)) channel.clear();

  service::OutcomeReport report;
  report.code = ModeExitCode(end->outcome);
  report.outcome = OutcomeWord(end->outcome);
  report.step = Failed(end->outcome) ? end->step : "ok";
  // Grouped by the service as the failure's error: the outcome and what
  // tells its causes apart, no counts.
  report.detail = !Failed(end->outcome) || end->detail.empty() ? report.outcome : report.outcome + " " + end->detail;
  report.mode = RunModeWord(mode);
  // Before the run, or read afresh when the run could not read it.
  report.version = !end->version.empty() ? end->version
                                         : platform::WideToAnsi(Value(config, L"VERSION", L"LOCAL_VERSION"));
  report.newVersion = end->newVersion;
  const bool sent = service::SendOutcomeReport(
      host, Value(config, L"SERVER", L"MSG_SERVER_SUFFIX"), report,
      service::RolloutHeaders(channel, service::ParseBucket(Value(config, L"ROLLOUT", L"BUCKET"))),
      // The same wire as the check: an installation that asked for https
      // never tells its version in the clear.
      Value(config, L"NETWORK", L"HTTPS") == L"1");
  platform::LogEvent("report", sent ? "sent" : "failed");
}
