#include "http_standin.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace fuzz {

namespace {

HttpServer g_server;
std::vector<HttpCall> g_calls;

// A Content-Length a client would honour: one plain decimal number.
std::optional<std::size_t> AnnouncedLength(const HttpAnswer& answer) {
  for (const auto& [name, value] : answer.fields) {
    if (name != "Content-Length") continue;
    if (value.empty() || value.size() > 12 || value.find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;
    return static_cast<std::size_t>(std::stoull(value));
  }
  return std::nullopt;
}

}  // namespace

void SetHttpServer(HttpServer server) {
  g_server = std::move(server);
  g_calls.clear();
}

const std::vector<HttpCall>& HttpCalls() { return g_calls; }

}  // namespace fuzz

namespace platform {

// The contract of platform/http.h as the sink sees it: the head once before
// any body, pieces never empty, nothing after the sink said stop.
HttpResult HttpExchange(const HttpRequest& request, HttpResponseSink& sink) {
  fuzz::HttpCall call{request, std::string(request.body)};
  call.request.body = {};
  fuzz::g_calls.push_back(std::move(call));
  const fuzz::HttpAnswer answer = fuzz::g_server(request, fuzz::g_calls.size() - 1);

  if (request.cancel != nullptr && request.cancel->load()) return HttpResult::Failed;
  if (!answer.respond) return HttpResult::Failed;
  HttpResponse response;
  response.status = answer.status;
  response.fields = answer.fields;
  if (!sink.OnResponse(response)) return HttpResult::Stopped;

  const auto announced = fuzz::AnnouncedLength(answer);
  const std::size_t length = announced ? std::min(*announced, answer.body.size()) : answer.body.size();
  const std::size_t end = std::min(length, answer.breakAfter);
  std::size_t sent = 0;
  for (std::size_t turn = 0; sent < end; ++turn) {
    std::size_t piece = answer.pieces.empty() ? end : answer.pieces[turn % answer.pieces.size()];
    piece = std::min(std::max<std::size_t>(piece, 1), end - sent);
    // A copy of its own, so that a sink reading past the piece is caught.
    const std::string bytes = answer.body.substr(sent, piece);
    sent += piece;
    if (!sink.OnData(bytes.data(), bytes.size())) return HttpResult::Stopped;
    if (request.cancel != nullptr && request.cancel->load()) return HttpResult::Failed;
  }
  const bool whole = sent == length && (!announced || *announced <= answer.body.size());
  return whole ? HttpResult::Complete : HttpResult::Failed;
}

}  // namespace platform
