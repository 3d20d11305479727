// CUnattendedHost: the dialog's host for the modes that run without a window
// and without anyone to ask (--check, --silent). It gives the dialog's logic
// a message target and loop without a display, answers every box and
// question as the mode's caller wants, and turns the run's outcome into the
// mode's exit code.
//
// The answers: a notice or an error is acknowledged; the confirmation of the
// installation is given; the restart question is declined (the mode never
// starts the main program, whatever is answered); the question whether to
// close while the update is busy is answered yes only once the run has ended
// and this host itself closes the dialog. A found update is fetched only in
// --silent, and there only while the main program is not running, unless
// the main program may be closed. The elevated installation
// (--install-staged) is answered as --silent --close.
#pragma once

#include <optional>
#include <string>

#include "platform/dialog_host.h"
#include "platform/headless_window.h"
#include "ui/run_mode.h"
#include "ui/update_ports.h"

class CUnattendedHost final : public DialogHost, public RunPort {
 public:
  explicit CUnattendedHost(const RunRequest& request) : m_request(request) {}

  // The target and its loop; see platform::HeadlessWindow.
  platform::HeadlessWindow& Target() { return m_target; }

  // The mode's exit code for how the run ended; a run that ended without
  // telling its outcome counts as a failed installation.
  int ExitCode() const;
  const std::optional<RunEnd>& End() const { return m_end; }

  // RunPort
  void Ended(const RunEnd& end) override;
  std::optional<RunOutcome> StopBeforeDownload(const std::function<bool()>& mainProgramRunning) override;

  // DialogHost
  WindowHandle Window() override { return m_target.Window(); }
  ControlHandle GetControl(int) override { return ControlHandle::None; }
  void CenterWindow() override {}
  void SetIcons() override {}
  void AddToMessageLoop() override {}
  void RemoveFromMessageLoop() override {}
  int ShowMessage(const std::wstring& text, const std::wstring& caption, MessageButtons buttons) override;
  void ShowControl(ControlHandle, bool) override {}
  void SetControlText(ControlHandle, const std::wstring&) override {}
  void SetProgressRange(ControlHandle, int, int) override {}
  void SetProgressPos(ControlHandle, int) override {}
  void StartTimer(std::uintptr_t id, unsigned milliseconds) override { m_target.StartTimer(id, milliseconds); }
  void StopTimer(std::uintptr_t id) override { m_target.StopTimer(id); }
  void PostToSelf(unsigned message) override { m_target.Post(message); }
  void OpenProgram(const std::wstring& file) override;
  void RunHintDialog() override;
  void DestroyDialog() override { m_target.Destroy(); }
  void QuitLoop(int code) override { m_target.Quit(code); }

 private:
  RunRequest m_request;
  platform::HeadlessWindow m_target;
  std::optional<RunEnd> m_end;
  bool m_bClosing = false;  // this host has asked the dialog to close
};
