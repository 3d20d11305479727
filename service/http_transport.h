// The updater's HTTP transport: splitting URLs, the check's POST and the
// package download. Each exchange is one synchronous HTTP/1.1 request over a
// fresh session and connection. Only http and https URLs are fetched; https
// goes over TLS with the server's certificate verified.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace service {

// Each part of a split URL holds at most this many characters, its
// terminator included, as the system's URL splitter on Windows allows.
inline constexpr std::size_t kUrlPartCapacity = 256;

struct UrlParts {
  std::wstring scheme;     // "http" or "https", as written
  std::wstring host;       // an IPv6 literal keeps its brackets
  std::uint16_t port = 0;  // the URL's own, else 80 for http and 443 for https
  std::wstring path;       // from the first "/" of the path; may be empty
  std::wstring extraInfo;  // the query ("?...") and the fragment ("#...")
  bool secure = false;     // the scheme is https

  // What the request line asks for: the path ("/" when empty) and the query.
  // The fragment belongs to the client and is never sent.
  std::wstring RequestTarget() const;
};

// Splits an absolute http or https URL. False, with `parts` left in no
// useful state, for another scheme, a missing or malformed host or port,
// control characters, or a part longer than kUrlPartCapacity - 1
// characters. User name and password, when present, are dropped.
bool CrackUrl(const std::wstring& url, UrlParts& parts);

// The largest package the download takes when the check announced no size:
// 2 GiB less one byte, the largest size the check can announce.
inline constexpr std::int64_t kMaxPackageBytes = 2147483647;

// Waits and limits of the exchanges. The defaults are the program's.
struct TransportOptions {
  std::uint32_t connectTimeoutMs = 60000;
  std::uint32_t sendTimeoutMs = 30000;
  std::uint32_t receiveTimeoutMs = 30000;  // longest pause without any data
  // The whole update check, connecting, sending and the reply together, ends
  // within this however the server paces its answer (0 = no limit). Not
  // applied to the download, whose length depends on the package.
  std::uint32_t checkTimeoutMs = 30000;
  // Request headers the update check sends beside its own ("Name: value"),
  // to tell the service what this updater can do; the body stays as it is.
  std::vector<std::wstring> checkHeaders;
  // When set and it becomes true, a running download stops and fails.
  const std::atomic<bool>* cancel = nullptr;
  // The package's size as the check announced it. Above 0 the body must be
  // exactly this long; otherwise it may be at most kMaxPackageBytes long.
  std::int64_t packageSize = 0;
  // A download broken off after its response began (a connection lost, a
  // read that stalled beyond the receive time-out) is continued up to this
  // many times, each after this pause.
  std::uint32_t resumeAttempts = 3;
  std::uint32_t resumePauseMs = 1000;
  // Only TLS: the update check goes to the service over https, and a
  // package URL that is not https is refused before anything is sent (a
  // redirect from https to http is never followed anyway).
  bool httpsOnly = false;
};

// Called after bytes of the body have been written to the file, with their
// count (never 0, at most a few MiB).
using ChunkReport = std::function<void(std::uint32_t bytes)>;

// Sees the bytes of the package file as they are stored: every byte once, in
// the file's order, right after it has been written. Whatever the download
// does on the way (pieces of any size, a transfer resumed after a break), the
// pieces it is shown add up to exactly the file, so a digest of them is the
// digest of the file without reading it again.
using ChunkObserver = std::function<void(const void* data, std::size_t size)>;

// Sends `length` bytes of `body` to `url` as the update check's form POST and
// reads the reply body into `reply` until the body ends or `capacity` bytes
// are there; `count` gets the number of bytes stored. Any HTTP status is
// accepted: its body is the reply. True when the reply was read; false when
// the URL cannot be split, no reply arrived or the exchange broke off, and
// then `reply` is as the caller passed it and `count` is 0.
bool PostRequest(const std::wstring& url, const void* body, std::uint32_t length, char* reply,
                 std::uint32_t capacity, std::uint32_t& count, const TransportOptions& options = {});

// Fetches `url` into `targetFile`. With options.httpsOnly an http URL
// fails at once, nothing sent and no file made. The file is created (anew or emptied) only
// once the response has a 2xx status; the body of any other status is no
// package and is not stored. The body is held to options.packageSize (or
// kMaxPackageBytes): a response that announces another length is refused
// before the file is made, and one that sends more fails before the excess is
// written; one that ends short of the size fails as well.
//
// A break after the response began is continued from the bytes already
// written, with a range request guarded by the first response's validator
// (its strong ETag, else its Last-Modified): only a 206 answer whose
// Content-Range starts exactly there and covers the rest of the same body is
// taken; anything else, or a first response without a validator, ends the
// download. The file is never started over once bytes of it were written.
//
// Each piece of the body is written, then shown to `observe`, then counted
// for `report`; reports gather what has arrived, up to about 1 MiB or about
// 50 ms since the last report, and the last one is made before the call
// returns, so the reports add up to the bytes written. True when the whole
// body has been written and the file closed. False on every failure; a file
// this call created or emptied is then removed.
bool DownloadFile(const std::wstring& url, const std::wstring& targetFile, const ChunkReport& report,
                  const TransportOptions& options = {}, const ChunkObserver& observe = {});

}  // namespace service
