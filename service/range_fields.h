// The header fields that a continued download rests on: the length of a
// body, the validator that names one version of it, and the part of it that a
// 206 answer carries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/http.h"

namespace service {

// Content-Length as a number; nullopt when the field is missing or is not one
// plain decimal number.
std::optional<std::uint64_t> ContentLength(const platform::HttpResponse& response);

// What an If-Range field may name this version of the body by: its ETag when
// that is a strong one, else its Last-Modified date; empty when it has
// neither (or only one with characters that cannot go back on the wire).
std::string RangeValidator(const platform::HttpResponse& response);

// "Content-Range: bytes FIRST-LAST/COMPLETE" of a 206 answer.
struct ContentRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::optional<std::uint64_t> complete;  // nullopt for "*"
};

// False when the field is missing or does not have that form (with
// FIRST <= LAST, and LAST < COMPLETE when COMPLETE is given).
bool ParseContentRange(const platform::HttpResponse& response, ContentRange& range);

}  // namespace service
