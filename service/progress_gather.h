// Gathers the download's progress into reports the dialog can keep up with.
//
// The transport hands over the body in pieces of a few KiB to a few hundred
// KiB, and every report is a synchronous send to the dialog's thread; one send
// a piece would cost more than the transfer itself. Pieces are therefore
// gathered and reported once about 1 MiB has arrived or about 50 ms have
// passed since the last report, whichever comes first; the first piece is
// reported at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "service/http_transport.h"

namespace service {

class ProgressGather {
 public:
  static constexpr std::uint64_t kGatherBytes = 1u << 20;
  static constexpr std::chrono::milliseconds kGatherTime{50};

  explicit ProgressGather(const ChunkReport& report) : m_report(report) {}

  // Counts `bytes` that have just been written; reports when due.
  void Add(std::size_t bytes);
  // Reports whatever is gathered.
  void Flush();

 private:
  using Clock = std::chrono::steady_clock;

  const ChunkReport& m_report;
  std::uint64_t m_nPending = 0;
  Clock::time_point m_lastReport{};  // long ago: the first piece goes out at once
};

}  // namespace service
