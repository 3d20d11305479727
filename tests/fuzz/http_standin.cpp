#include "http_standin.h"

#include <algorithm>
#include <utility>

namespace fuzz {

namespace {

HttpScript g_script;
std::vector<HttpCall> g_calls;

}  // namespace

void SetHttpScript(HttpScript script) {
  g_script = std::move(script);
  g_calls.clear();
}

const std::vector<HttpCall>& HttpCalls() { return g_calls; }

}  // namespace fuzz

namespace platform {

// The contract of platform/http.h as the sink sees it: the status once before
// any body, pieces never empty, nothing after the sink said stop.
HttpResult HttpExchange(const HttpRequest& request, HttpResponseSink& sink) {
  const fuzz::HttpScript& script = fuzz::g_script;
  fuzz::HttpCall call{request, std::string(request.body)};
  call.request.body = {};
  fuzz::g_calls.push_back(std::move(call));

  if (request.cancel != nullptr && request.cancel->load()) return HttpResult::Failed;
  if (!script.respond) return HttpResult::Failed;
  if (!sink.OnStatus(script.status)) return HttpResult::Stopped;

  const std::size_t end = std::min(script.body.size(), script.breakAfter);
  std::size_t sent = 0;
  for (std::size_t turn = 0; sent < end; ++turn) {
    std::size_t piece = script.pieces.empty() ? end : script.pieces[turn % script.pieces.size()];
    piece = std::min(std::max<std::size_t>(piece, 1), end - sent);
    // A copy of its own, so that a sink reading past the piece is caught.
    const std::string bytes = script.body.substr(sent, piece);
    sent += piece;
    if (!sink.OnData(bytes.data(), bytes.size())) return HttpResult::Stopped;
    if (request.cancel != nullptr && request.cancel->load()) return HttpResult::Failed;
  }
  return sent < script.body.size() ? HttpResult::Failed : HttpResult::Complete;
}

}  // namespace platform
