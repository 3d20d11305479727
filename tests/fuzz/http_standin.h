// A stand-in for the platform's HTTP exchange (platform/http.h), linked into
// the fuzz targets in place of the real client: each exchange is answered by
// a function that the target sets up from the fuzzer's input, and delivered
// to the sink as the real clients deliver it. The requests are kept.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/http.h"

namespace fuzz {

struct HttpAnswer {
  bool respond = true;  // false: no response at all, the exchange fails
  int status = 200;
  std::vector<std::pair<std::string, std::string>> fields;
  // The body as the server sends it. With a valid Content-Length among the
  // fields, the response's body is that many bytes: the rest is not part of
  // it, and a body that ends sooner breaks the exchange.
  std::string body;
  // The sizes of the pieces the body arrives in, used in turn; a 0 counts as 1.
  std::vector<std::size_t> pieces;
  // The connection breaks after this many body bytes: the exchange fails.
  std::size_t breakAfter = static_cast<std::size_t>(-1);
};

// What one call was asked, with the body copied out of the request.
struct HttpCall {
  platform::HttpRequest request;
  std::string body;
};

// The answer to the `index`-th exchange (from 0).
using HttpServer = std::function<HttpAnswer(const platform::HttpRequest& request, std::size_t index)>;

// Answers every following exchange through `server` and forgets earlier calls.
void SetHttpServer(HttpServer server);

const std::vector<HttpCall>& HttpCalls();

}  // namespace fuzz
