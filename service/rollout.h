// What the update check tells the service about where this installation
// stands in a release's rollout: its channel and its bucket. Both go in
// request headers; the check's body stays as it is.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace service {

inline constexpr wchar_t kChannelHeader[] = L"X-Updater-Channel";
inline constexpr wchar_t kBucketHeader[] = L"X-Updater-Bucket";
inline constexpr unsigned kBuckets = 100;

// A channel name the service can take as a folder name: 1 to 32 of a-z,
// 0-9 and "-", not starting with "-".
bool IsChannelName(const std::wstring& name);

// The bucket written as update.cfg keeps it: "0" to "99", no sign, no
// leading zero; none for anything else.
std::optional<unsigned> ParseBucket(const std::wstring& text);

// The header lines for the channel (none when empty) and the bucket (none
// when not known).
std::vector<std::wstring> RolloutHeaders(const std::wstring& channel, std::optional<unsigned> bucket);

}  // namespace service
