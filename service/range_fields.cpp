/*
 * Reads Content-Length, Content-Range and an If-Range validator from a response; every number goes
 * through Number, which accepts only plain decimal digits.
 */
#include "service/range_fields.h"

#include <string_view>

namespace service {

namespace {

// One plain decimal number, the whole text, without overflow.
std::optional<std::uint64_t> Number(std::string_view text) {
  // Nineteen digits stay below 10^19, under the uint64 maximum of about 1.8 x 10^19, so the loop
  // cannot overflow; "+5", " 5" and "5.0" fail the digit test.
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// Printable ASCII only: the value goes back out in a request header.
bool CanEcho(const std::string& value) {
  // An empty value is refused here, so a blank ETag or Last-Modified field yields no validator.
  if (value.empty()) return false;
  for (const char c : value)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

}  // namespace

std::optional<std::uint64_t> ContentLength(const platform::HttpResponse& response) {
  const std::string* field = response.Field("Content-Length");
  return field == nullptr ? std::nullopt : Number(*field);
}

// ETag "abc" with its quotes is returned as it is; W/"abc" fails the first-character test and
// falls through to Last-Modified.
std::string RangeValidator(const platform::HttpResponse& response) {
  // A weak ETag ("W/...") must not guard a range; a strong one is quoted.
  if (const std::string* etag = response.Field("ETag"); etag != nullptr && etag->size() >= 2 &&
                                                        etag->front() == '"' && etag->back() == '"' && CanEcho(*etag))
    return *etag;
  if (const std::string* date = response.Field("Last-Modified"); date != nullptr && CanEcho(*date)) return *date;
  return {};
}

bool ParseContentRange(const platform::HttpResponse& response, ContentRange& range) {
  const std::string* field = response.Field("Content-Range");
  if (field == nullptr) return false;
  std::string_view text = *field;
  constexpr std::string_view kUnit = "bytes ";
  if (text.substr(0, kUnit.size()) != kUnit) return false;
  text.remove_prefix(kUnit.size());
  const size_t dash = text.find('-');
  const size_t slash = text.find('/');
  // A dash after the slash, as in "bytes 5/9-1", is refused.
  if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash) return false;
  const auto first = Number(text.substr(0, dash));
  const auto last = Number(text.substr(dash + 1, slash - dash - 1));
  if (!first || !last || *first > *last) return false;
  const std::string_view complete = text.substr(slash + 1);
  range.first = *first;
  range.last = *last;
  range.complete = std::nullopt;
  if (complete != "*") {
    range.complete = Number(complete);
    // "bytes 0-99/100" passes, while "bytes 0-99/99" fails because the last byte must lie inside
    // the total.
    if (!range.complete || *last >= *range.complete) return false;
  }
  return true;
}

}  // namespace service
