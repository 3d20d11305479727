/*
 * Runs a message loop with no visible window. Messages from the target MessageWindow, from Post
 * and from timers all reach the MessageMap through Impl::Deliver. The target's wake callback
 * signals the shared Signal, and Run then dispatches pending sends, one posted message or one due
 * timer per pass before waiting again.
 */
#include "platform/headless_window.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "platform/posix/message_window.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// The loop's wake-up, shared with senders that may still call it after the
// window is gone.
struct Signal {
  std::mutex mutex;
  std::condition_variable changed;
  bool woken = false;

  void Wake() {
    std::lock_guard lock(mutex);
    woken = true;
    changed.notify_all();
  }
};

struct Timer {
  Clock::duration interval;
  Clock::time_point due;
};

}  // namespace

struct HeadlessWindow::Impl {
  MessageMap map;
  // Captured by copy in the wake callback, so a late Wake still finds a live mutex after Impl is
  // gone.
  std::shared_ptr<Signal> signal = std::make_shared<Signal>();
  std::unique_ptr<MessageWindow> target;
  std::deque<unsigned> posted;
  std::map<std::uintptr_t, Timer> timers;
  bool quit = false;
  int code = 0;

  std::intptr_t Deliver(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
    std::intptr_t result = 0;
    const bool handled = map(message, wParam, lParam, result);
    // An unhandled close becomes a Cancel command, but only while the target exists.
    if (!handled && message == kWmClose && target) map(kWmCommand, static_cast<std::uintptr_t>(kIdCancel), 0, result);
    return result;
  }

  // The timer that is due first, if any is due now.
  std::map<std::uintptr_t, Timer>::iterator DueTimer(Clock::time_point now) {
    auto first = timers.end();
    for (auto it = timers.begin(); it != timers.end(); ++it)
      if (it->second.due <= now && (first == timers.end() || it->second.due < first->second.due)) first = it;
    return first;
  }

  void WaitForWork() {
    std::unique_lock lock(signal->mutex);
    if (timers.empty()) {
      // A wake that came before the lock was taken is not lost, because `woken` stays set until
      // reset below.
      signal->changed.wait(lock, [&] { return signal->woken; });
    } else {
      Clock::time_point next = Clock::time_point::max();
      for (const auto& [id, timer] : timers) next = std::min(next, timer.due);
      signal->changed.wait_until(lock, next, [&] { return signal->woken; });
    }
    signal->woken = false;
  }
};

HeadlessWindow::HeadlessWindow() : m_impl(std::make_unique<Impl>()) {}

// The target is destroyed before the rest of Impl, so its callback never meets a half-destroyed
// Impl.
HeadlessWindow::~HeadlessWindow() { m_impl->target.reset(); }

bool HeadlessWindow::Create(MessageMap map) {
  Impl& impl = *m_impl;
  impl.map = std::move(map);
  impl.target = std::make_unique<MessageWindow>(
      [&impl](unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
        return impl.Deliver(message, wParam, lParam);
      },
      [signal = impl.signal] { signal->Wake(); });
  impl.Deliver(kWmInitDialog, 0, 0);
  return impl.target != nullptr;
}

int HeadlessWindow::Run() {
  Impl& impl = *m_impl;
  while (!impl.quit) {
    // By handle: a handler may destroy the target while its sends run.
    if (impl.target) MessageWindow::DispatchPending(impl.target->Handle());
    // A dispatched send may have called Quit.
    if (impl.quit) break;
    if (!impl.posted.empty()) {
      const unsigned message = impl.posted.front();
      impl.posted.pop_front();
      impl.Deliver(message, 0, 0);
      continue;
    }
    const Clock::time_point now = Clock::now();
    const auto due = impl.DueTimer(now);
    if (due != impl.timers.end()) {
      // Rescheduled from now and not from the old due time, so a late timer fires once instead of
      // catching up.
      due->second.due = now + due->second.interval;
      impl.Deliver(kWmTimer, due->first, 0);
      continue;
    }
    impl.WaitForWork();
  }
  return impl.code;
}

WindowHandle HeadlessWindow::Window() const {
  return m_impl->target ? m_impl->target->Handle() : WindowHandle::None;
}

void HeadlessWindow::StartTimer(std::uintptr_t id, unsigned milliseconds) {
  if (!m_impl->target) return;
  const auto interval = std::chrono::milliseconds(milliseconds);
  // Using an id already running restarts that timer with the new interval.
  m_impl->timers[id] = Timer{interval, Clock::now() + interval};
}

void HeadlessWindow::StopTimer(std::uintptr_t id) { m_impl->timers.erase(id); }

void HeadlessWindow::Post(unsigned message) {
  if (m_impl->target) m_impl->posted.push_back(message);
}

void HeadlessWindow::Destroy() {
  Impl& impl = *m_impl;
  if (!impl.target) return;
  // Dropped before the destroy message; Post and StartTimer do nothing once the target is gone.
  impl.posted.clear();
  impl.timers.clear();
  impl.Deliver(kWmDestroy, 0, 0);
  impl.target.reset();
}

void HeadlessWindow::Quit(int code) {
  // Only the first code is kept.
  if (m_impl->quit) return;
  m_impl->quit = true;
  m_impl->code = code;
}

}  // namespace platform
