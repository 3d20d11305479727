// HTTP/1.1 exchanges: one synchronous request and its response per call.
//
// Each call opens its own session and connection (redirects may reuse the
// connection within the call), sends the request and pushes the response into
// a sink as it arrives: first the head of the final response (status and
// header fields), then each piece of its body in the order received. Nothing
// is kept between calls.
//
// What reaches the wire is exactly: the request line (verb, target, HTTP/1.1),
// Host, User-Agent, the caller's headers, Content-Length for a POST, and with
// `refresh` the two no-cache directives. Nothing else: no Accept, no Expect,
// no Connection, no compression, no cookies, no credentials to the server.
// (The system client on Windows adds "Connection: Keep-Alive" to every request
// on its own; it cannot be switched off there.) A proxy may be sent
// credentials, and only a proxy: see below.
//
// Contract (both realisations):
// - Only http and https are ever spoken, also when a server redirects.
// - `secure` means TLS with the server's certificate and name verified.
// - Proxies are found, for each request's URL, where the platform keeps them:
//   on POSIX the variables http_proxy, https_proxy and no_proxy (credentials
//   in the proxy's URL are given to it when it asks: 407); on Windows
//   WinHTTP's automatic proxy where the system has it, else the user's
//   Internet Options (automatic detection or a PAC script, through WinHTTP's
//   proxy resolver; a named proxy with its bypass list), else the machine's
//   WinHTTP proxy, else a direct connection. A PAC script that cannot be
//   fetched or run counts as none. A proxy on Windows that answers 407 is
//   offered the logged-on user's credentials (Negotiate or NTLM) once; a
//   second 407 is the response. Finding the proxy keeps to the request's
//   time-outs and its total.
// - Redirects are followed as the system client does by default: up to ten,
//   a POST turning into a GET on 301, 302 and 303. A redirect from https to
//   plain http is never followed; the exchange then fails.
// - Time-outs, in milliseconds (0 = no limit): connect covers name lookup and
//   connection set-up; send is the longest pause while the request goes out;
//   receive is the longest wait for the response and the longest pause
//   between two pieces of the body; total bounds the whole call, from its
//   start (name lookup, every redirect) to the end of the body, however the
//   server paces it. When one runs out the exchange fails. The time a sink
//   spends in its calls counts towards total, never towards the others.
// - A set `cancel` flag is noticed within about a second, and before every
//   piece is delivered; the exchange then fails.
// - A body shorter than its announced length, a broken chunked body or a
//   broken connection before the end of the body make the exchange fail.
// - The call never throws.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

struct HttpRequest {
  bool secure = false;
  std::wstring host;  // a name or address as written in the URL; an IPv6 literal keeps its brackets
  std::uint16_t port = 80;
  std::wstring verb = L"GET";  // "GET" (no body) or "POST"
  // Path and query, starting with "/". Sent as given, except that characters
  // that cannot stand in a request line (spaces, control and non-ASCII
  // characters) go out percent-encoded, as the system client does.
  std::wstring target = L"/";
  std::wstring userAgent;
  // Whole "Name: value" lines, sent as given after the fixed ones (a Range
  // request, say). ASCII only; no line breaks.
  std::vector<std::wstring> headers;
  bool refresh = false;               // ask caches not to answer from a stored copy
  std::string_view body;              // the POST body; must outlive the call
  std::uint32_t connectTimeoutMs = 60000;
  std::uint32_t sendTimeoutMs = 30000;
  std::uint32_t receiveTimeoutMs = 30000;
  std::uint32_t totalTimeoutMs = 0;
  const std::atomic<bool>* cancel = nullptr;
  // PEM file of the certificates trusted in place of the system's store.
  // The program leaves it empty; tests trust a certificate they made. (On
  // Windows the server's certificate must be one of the file's; it is checked
  // once the request has gone out, before any of the response is read.)
  std::wstring trustFile;
};

// The head of the final response (after redirects).
struct HttpResponse {
  int status = 0;
  // Its header fields in the order received, names and values as sent (the
  // value without the blanks around it); a field sent twice is there twice.
  std::vector<std::pair<std::string, std::string>> fields;

  // The value of the first field called `name` (letter case ignored); null
  // when there is none.
  const std::string* Field(std::string_view name) const {
    for (const auto& [fieldName, value] : fields) {
      if (fieldName.size() != name.size()) continue;
      bool same = true;
      for (std::size_t i = 0; same && i < name.size(); ++i) same = Lower(fieldName[i]) == Lower(name[i]);
      if (same) return &value;
    }
    return nullptr;
  }

 private:
  static char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
};

// Receives one response. Returning false from either call stops the exchange
// at once (the rest of the body is not read) and the call returns Stopped.
class HttpResponseSink {
 public:
  virtual ~HttpResponseSink() = default;
  // Once, with the final response's head, before any body byte; not called
  // when no response arrived. The response is valid only during the call.
  virtual bool OnResponse(const HttpResponse& response) = 0;
  // A piece of the body (never empty), valid only during the call.
  virtual bool OnData(const void* data, std::size_t size) = 0;
};

enum class HttpResult {
  Complete,  // the whole response was delivered
  Stopped,   // the sink asked to stop
  Failed,    // no response, or the exchange broke off
};

HttpResult HttpExchange(const HttpRequest& request, HttpResponseSink& sink);

}  // namespace platform
