#include "ui/unattended_host.h"

#include "messages/dialog_messages.h"
#include "platform/run_log.h"

int CUnattendedHost::ExitCode() const {
  return ModeExitCode(m_end ? m_end->outcome : RunOutcome::kInstallFailed);
}

void CUnattendedHost::Ended(const RunEnd& end) {
  m_end = end;
  const RunOutcome outcome = end.outcome;
  // A success ends the way the dialog ends it, after its last question. Any
  // other outcome ends the run here: in the dialog some of them leave the
  // window open for the user to close, and here there is nobody.
  if (outcome == RunOutcome::kInstalled || m_bClosing) return;
  m_bClosing = true;
  m_target.Post(kWmClose);
}

std::optional<RunOutcome> CUnattendedHost::StopBeforeDownload(const std::function<bool()>& mainProgramRunning) {
  if (m_request.mode != RunMode::kSilent && m_request.mode != RunMode::kInstallStaged)
    return RunOutcome::kUpdateAvailable;
  if (!m_request.closeMain && mainProgramRunning()) return RunOutcome::kDeferred;
  return std::nullopt;
}

int CUnattendedHost::ShowMessage(const std::wstring&, const std::wstring&, MessageButtons buttons) {
  if (buttons == MessageButtons::Ok) return kIdOk;
  return m_bClosing ? kIdYes : kIdNo;
}

void CUnattendedHost::OpenProgram(const std::wstring&) {
  platform::LogEvent("restart", "skipped");
}

void CUnattendedHost::RunHintDialog() {
  // What the confirmation dialog sends when the user confirms.
  platform::SendWindowMessage(m_target.Window(), WM_START_INSTALL, 0, 0);
}
