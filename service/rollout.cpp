/*
 * Checks a channel name and a bucket string against strict forms, and turns the pair into header
 * lines.
 */
#include "service/rollout.h"

namespace service {

bool IsChannelName(const std::wstring& name) {
  if (name.empty() || name.size() > 32 || name.front() == L'-') return false;
  for (const wchar_t c : name)
    if (!((c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') || c == L'-')) return false;
  return true;
}

std::optional<unsigned> ParseBucket(const std::wstring& text) {
  // At most two characters and no leading zero limit the value to 0..99, one value per kBuckets
  // slot: "7" and "42" pass, while "07" and "100" fail.
  if (text.empty() || text.size() > 2 || (text.size() == 2 && text[0] == L'0')) return std::nullopt;
  unsigned value = 0;
  for (const wchar_t c : text) {
    if (c < L'0' || c > L'9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - L'0');
  }
  return value;
}

std::vector<std::wstring> RolloutHeaders(const std::wstring& channel, std::optional<unsigned> bucket) {
  std::vector<std::wstring> headers;
  if (!channel.empty()) headers.push_back(std::wstring(kChannelHeader) + L": " + channel);
  if (bucket) headers.push_back(std::wstring(kBucketHeader) + L": " + std::to_wstring(*bucket));
  return headers;
}

}  // namespace service
