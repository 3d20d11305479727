// JSON text for a value of the model, as the reader reads it back: the
// project has no writer of its own, and the fuzz target needs one to check
// that what was read survives a second trip.
#pragma once

#include <string>

#include "json/elements.h"

namespace fuzz {

// Strings escape the quote, the backslash and the five control bytes the
// reader decodes; every other byte is written as it is. Numbers are written
// with 17 significant digits, which reads back as the same double.
std::string ToJsonText(const json::Object& object);

}  // namespace fuzz
