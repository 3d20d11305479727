/*
 * Sums byte counts in Add and hands them to the report in bulk through Flush, which restarts the
 * 50 ms timer and splits any total above UINT32_MAX into several calls.
 */
#include "service/progress_gather.h"

#include <algorithm>

namespace service {

void ProgressGather::Add(std::size_t bytes) {
  m_nPending += bytes;
  if (m_nPending >= kGatherBytes || Clock::now() - m_lastReport >= kGatherTime) Flush();
}

void ProgressGather::Flush() {
  while (m_nPending > 0) {
    const auto bytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(m_nPending, UINT32_MAX));
    m_nPending -= bytes;
    if (m_report) m_report(bytes);
  }
  m_lastReport = Clock::now();
}

}  // namespace service
