// Which proxy a request on WinHTTP goes through, found as Windows programs
// find it. Part of the HTTP realisation; nothing outside platform/win32 uses it.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <cstdint>
#include <string>

namespace platform::win32 {

// How to open a session for one URL: the access type and, for a named
// proxy, the proxy list and its bypass list as WinHttpOpen takes them.
struct ProxyChoice {
  DWORD accessType = WINHTTP_ACCESS_TYPE_NO_PROXY;
  std::wstring proxy;
  std::wstring bypass;
};

// The waits that finding the proxy keeps to (a PAC script's download, the
// search for one), in milliseconds as the request's; 0 is no limit.
struct ProxyWaits {
  std::uint32_t connectMs = 60000;
  std::uint32_t sendMs = 30000;
  std::uint32_t receiveMs = 30000;
  // The longest the search for a PAC script and its answer may take in all;
  // a search that takes longer counts as one that found nothing.
  std::uint32_t searchMs = 0;
};

// Whether a session opened with WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY finds
// the user's proxies by itself. (Windows before 8.1 refuses that type, which
// the caller learns from WinHttpOpen; wine takes it and ignores it: under
// wine this is false.)
bool AutomaticProxyIsHonoured();

// The user's proxy for `url`, from the Internet Options: automatic detection
// or a PAC script through WinHttpGetProxyForUrl (one that cannot be found,
// fetched or run is passed over); else a named proxy with its bypass list
// (WinHTTP applies the list, "<local>" included); else the machine's WinHTTP
// proxy (netsh winhttp); else none.
ProxyChoice ProxyFromSettings(const std::wstring& url, const std::wstring& userAgent, const ProxyWaits& waits);

}  // namespace platform::win32
