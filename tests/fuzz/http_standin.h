// A stand-in for the platform's HTTP exchange (platform/http.h), linked into
// the fuzz targets in place of the real client: it answers each request from
// a script that the target sets up from the fuzzer's input, and keeps the
// requests it was given.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/http.h"

namespace fuzz {

struct HttpScript {
  bool respond = true;  // false: no response at all, the exchange fails
  int status = 200;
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

// Answers every following exchange with `script` and forgets earlier calls.
void SetHttpScript(HttpScript script);

const std::vector<HttpCall>& HttpCalls();

}  // namespace fuzz
