// The proxy of a request, from the places Windows keeps it, in the order
// Windows programs read them.
#include "platform/win32/proxy_for_url.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace platform::win32 {

namespace {

// Strings WinHTTP hands out are freed with GlobalFree.
class GlobalText {
 public:
  GlobalText() = default;
  GlobalText(const GlobalText&) = delete;
  GlobalText& operator=(const GlobalText&) = delete;
  ~GlobalText() {
    if (m_text != nullptr) ::GlobalFree(m_text);
  }
  LPWSTR* Out() { return &m_text; }
  bool Empty() const { return m_text == nullptr || *m_text == L'\0'; }
  const wchar_t* Get() const { return m_text; }
  std::wstring Text() const { return m_text != nullptr ? std::wstring(m_text) : std::wstring(); }

 private:
  LPWSTR m_text = nullptr;
};

int Timeout(std::uint32_t ms) { return ms == 0 ? -1 : static_cast<int>(std::min<std::uint32_t>(ms, 0x7FFFFFFF)); }

// One search for the script and its answer, run on a thread of its own: the
// resolver may wait on a silent server longer than the session's time-outs
// say (wine's does), and the request must not wait with it. What the thread
// uses lives here, shared, so that a search given up on can end on its own.
struct Search {
  std::wstring url;
  std::wstring scriptUrl;
  bool autoDetect = false;
  HINTERNET session = nullptr;
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  bool found = false;
  ProxyChoice choice;
};

void RunSearch(const std::shared_ptr<Search>& search) {
  WINHTTP_AUTOPROXY_OPTIONS options{};
  if (!search->scriptUrl.empty()) {
    options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = search->scriptUrl.c_str();
  }
  if (search->autoDetect) {
    options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  }
  WINHTTP_PROXY_INFO info{};
  BOOL found = ::WinHttpGetProxyForUrl(search->session, search->url.c_str(), &options, &info);
  if (!found && ::GetLastError() == ERROR_WINHTTP_LOGIN_FAILURE) {
    // The script's server asked who we are: the logged-on user, as Windows
    // programs answer it.
    options.fAutoLogonIfChallenged = TRUE;
    found = ::WinHttpGetProxyForUrl(search->session, search->url.c_str(), &options, &info);
  }
  ProxyChoice choice;
  if (found) {
    GlobalText proxy, bypass;
    *proxy.Out() = info.lpszProxy;
    *bypass.Out() = info.lpszProxyBypass;
    // Anything but a named proxy is the script's DIRECT.
    if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && !proxy.Empty())
      choice = {WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy.Text(), bypass.Text()};
  }
  std::lock_guard lock(search->mutex);
  search->found = found != FALSE;
  search->choice = std::move(choice);
  search->finished = true;
  search->done.notify_all();
}

// Runs the PAC script named by the settings (or found by automatic
// detection) for `url`. False when there is none, it cannot be had, or the
// search outlasts waits.searchMs.
bool AskTheScript(const std::wstring& url, const std::wstring& userAgent, const ProxyWaits& waits, bool autoDetect,
                  const wchar_t* scriptUrl, ProxyChoice& choice) {
  auto search = std::make_shared<Search>();
  search->url = url;
  search->scriptUrl = scriptUrl != nullptr ? scriptUrl : L"";
  search->autoDetect = autoDetect;
  search->session =
      ::WinHttpOpen(userAgent.c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (search->session == nullptr) return false;
  // The script's download and the search for it keep to the request's waits.
  ::WinHttpSetTimeouts(search->session, Timeout(waits.connectMs), Timeout(waits.connectMs), Timeout(waits.sendMs),
                       Timeout(waits.receiveMs));
  try {
    std::thread(RunSearch, search).detach();
  } catch (...) {
    ::WinHttpCloseHandle(search->session);
    return false;
  }
  std::unique_lock lock(search->mutex);
  const auto finished = [&] { return search->finished; };
  if (waits.searchMs == 0)
    search->done.wait(lock, finished);
  else
    search->done.wait_for(lock, std::chrono::milliseconds(waits.searchMs), finished);
  // Closing the session ends a search still running, where the resolver
  // lets it; otherwise the thread ends whenever the resolver returns.
  ::WinHttpCloseHandle(search->session);
  if (!search->finished || !search->found) return false;
  choice = search->choice;
  return true;
}

}  // namespace

bool AutomaticProxyIsHonoured() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll == nullptr || ::GetProcAddress(ntdll, "wine_get_version") == nullptr;
}

ProxyChoice ProxyFromSettings(const std::wstring& url, const std::wstring& userAgent, const ProxyWaits& waits) {
  ProxyChoice choice;
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
  if (::WinHttpGetIEProxyConfigForCurrentUser(&ie)) {
    GlobalText script, proxy, bypass;
    *script.Out() = ie.lpszAutoConfigUrl;
    *proxy.Out() = ie.lpszProxy;
    *bypass.Out() = ie.lpszProxyBypass;
    if ((ie.fAutoDetect || !script.Empty()) &&
        AskTheScript(url, userAgent, waits, ie.fAutoDetect != FALSE, script.Get(),
                     choice))
      return choice;
    if (!proxy.Empty()) return {WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy.Text(), bypass.Text()};
  }
  // The machine-wide setting (netsh winhttp), which the program used alone
  // before it read the user's.
  WINHTTP_PROXY_INFO machine{};
  if (::WinHttpGetDefaultProxyConfiguration(&machine)) {
    GlobalText proxy, bypass;
    *proxy.Out() = machine.lpszProxy;
    *bypass.Out() = machine.lpszProxyBypass;
    if (machine.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && !proxy.Empty())
      return {WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy.Text(), bypass.Text()};
  }
  return {};
}

}  // namespace platform::win32
