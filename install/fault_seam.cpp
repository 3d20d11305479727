/*
 * Holds per-point and crash countdowns in atomics that start at zero, so nothing fires until a
 * test arms a countdown.
 */
#include "install/fault_seam.h"

#include <atomic>

#include "platform/process.h"

namespace install::fault {

namespace {

constexpr int kPoints = 4;
std::atomic<int> g_countdown[kPoints];
std::atomic<int> g_crashCountdown{0};

std::atomic<int>& Countdown(Point point) { return g_countdown[static_cast<int>(point)]; }

}  // namespace

void FailAt(Point point, int n) { Countdown(point).store(n > 0 ? n : 0); }

void Reset() {
  for (auto& c : g_countdown) c.store(0);
  g_crashCountdown.store(0);
}

bool Hit(Point point) {
  std::atomic<int>& c = Countdown(point);
  if (c.load(std::memory_order_relaxed) <= 0) return false;
  // fetch_sub returns the old value, so only the call that takes the count from 1 to 0 reports
  // true. Later calls stop at the load, so a point fails only once.
  return c.fetch_sub(1) == 1;
}

void CrashAfterStep(int n) { g_crashCountdown.store(n > 0 ? n : 0); }

void StepTaken() {
  if (g_crashCountdown.load(std::memory_order_relaxed) <= 0) return;
  if (g_crashCountdown.fetch_sub(1) == 1) platform::KillCurrentProcess();
}

}  // namespace install::fault
