// The update check: one request to the update service, one JSON reply.
#pragma once

#include <cstdint>
#include <string>

#include "service/http_transport.h"
#include "service/update_info.h"

namespace service {

// Asks the service at "http://" + host + suffix + "/api/check/" ("https://"
// with options.httpsOnly) about
// `localVersion` and fills `info` (all zero on entry) from the reply; the new
// version's wide form goes to `newVersion`. 1 when an update is to be
// installed; 0 when there is none and after every failure.
int CheckUpdate(const std::wstring& host, const std::wstring& suffix, const std::wstring& localVersion,
                UpdateInfo& info, std::wstring& newVersion, const TransportOptions& options = {});
// As above; `signature` also gets the reply's optional string member
// "signature" (the package's whole signature file), empty when there is none
// or it is no string. It is set where `info` is filled.
int CheckUpdate(const std::wstring& host, const std::wstring& suffix, const std::wstring& localVersion,
                UpdateInfo& info, std::wstring& newVersion, std::string& signature,
                const TransportOptions& options = {});

// What a reply may carry beside UpdateInfo, every member optional.
struct ReplyExtras {
  std::string signature;  // "signature": the package's whole signature file
  // When the reply offers a delta, the full package beside it, for an
  // installation the delta does not fit: "full_url" (fits UpdateInfo's URL
  // field), "full_size" (a whole number of bytes above 0, as "size") and
  // "full_signature". All three empty or 0 unless the URL and size are
  // usable; a member of the wrong kind counts as missing.
  std::string fullUrl;
  std::int64_t fullSize = 0;
  std::string fullSignature;
  // How the exchange went, set by every check whatever its result: the
  // reply's HTTP status (0 when none arrived), and whether the service
  // answered at all - a reply that could be read, was not refused, and
  // reports no failure of its own ("result" true), also when it offers
  // nothing.
  int status = 0;
  bool answered = false;
};
// As above, with everything the reply carries beside `info` in `extras`,
// which is set where `info` is filled and left alone otherwise.
int CheckUpdate(const std::wstring& host, const std::wstring& suffix, const std::wstring& localVersion,
                UpdateInfo& info, std::wstring& newVersion, ReplyExtras& extras,
                const TransportOptions& options = {});

}  // namespace service
