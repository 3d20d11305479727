// A dialog's message target for runs without a window: the same messages a
// dialog gets (the worker's sends, its timers, its posted messages, its
// close), delivered by a loop of its own, with nothing on screen and no
// display needed.
//
// Call order, all on one thread: Create (kWmInitDialog is delivered inside),
// then Run until Quit. Only platform::SendWindowMessage to Window() may come
// from other threads; those sends are handled inside Run.
//
// Delivery follows the dialog's rules (platform/gui.h, platform/dialog_host.h):
// a posted message after the handler that posted it has returned; a timer
// event only when nothing else is waiting; kWmClose that the map leaves
// unhandled becomes the command kIdCancel. Destroy delivers kWmDestroy and
// retires the window: waiting and later sends return 0, and what was posted
// or timed for it is dropped.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/window.h"

namespace platform {

class HeadlessWindow {
 public:
  HeadlessWindow();
  HeadlessWindow(const HeadlessWindow&) = delete;
  HeadlessWindow& operator=(const HeadlessWindow&) = delete;
  ~HeadlessWindow();

  // Makes the target and delivers kWmInitDialog to `map`. False when no
  // target results: it could not be made, or the initialisation destroyed it.
  bool Create(MessageMap map);
  // Runs the loop until Quit; returns Quit's code.
  int Run();

  WindowHandle Window() const;
  void StartTimer(std::uintptr_t id, unsigned milliseconds);
  void StopTimer(std::uintptr_t id);
  void Post(unsigned message);
  void Destroy();
  // Ends Run with `code` once the handler now running has returned; the
  // first request's code counts.
  void Quit(int code);

  struct Impl;

 private:
  std::unique_ptr<Impl> m_impl;
};

}  // namespace platform
