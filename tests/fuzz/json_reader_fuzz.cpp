// The JSON reader on any bytes. Every input ends in a value or in one of the
// reader's two exceptions, whose positions lie inside the input and agree with
// it; anything else escaping (another exception, a crash, undefined behaviour,
// a leak) is a finding. A value that was read reads again the same from the
// same text, and from the text written back from it, and holds only finite
// numbers.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "json/elements.h"
#include "json/reader.h"
#include "json_text.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "json_reader: %s\n", what);
  std::abort();
}

// Line and column follow from the offset: line feeds before it, and the bytes
// since the last of them.
void CheckPosition(const json::Reader::Position& p, const std::string& text) {
  if (p.offset < 0 || static_cast<size_t>(p.offset) > text.size()) Fail("position outside the input");
  int line = 0, column = 0;
  for (int i = 0; i < p.offset; ++i) {
    if (text[static_cast<size_t>(i)] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  if (p.line != line || p.column != column) Fail("line and column disagree with the offset");
}

bool Read(const std::string& text, json::Object& object) {
  std::istringstream stream(text);
  try {
    json::Reader::Read(object, stream);
    return true;
  } catch (const json::Reader::ScanException& e) {
    CheckPosition(e.position, text);
  } catch (const json::Reader::ParseException& e) {
    CheckPosition(e.begin, text);
    CheckPosition(e.end, text);
    if (e.begin.offset > e.end.offset) Fail("a token range that ends before it begins");
  }
  return false;
}

class FiniteNumbers : public json::ConstVisitor {
 public:
  void Visit(const json::Null&) override {}
  void Visit(const json::Boolean&) override {}
  void Visit(const json::String&) override {}
  void Visit(const json::Number& n) override {
    if (!std::isfinite(n.Value())) Fail("a number that is not finite was stored");
  }
  void Visit(const json::Object& object) override {
    for (const auto& member : object) member.element.Accept(*this);
  }
  void Visit(const json::Array& array) override {
    for (const auto& element : array) element.Accept(*this);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  json::Object first;
  if (!Read(text, first)) return 0;

  FiniteNumbers finite;
  finite.Visit(first);

  json::Object again;
  if (!Read(text, again) || !(again == first)) Fail("the same text read twice gave two values");

  const std::string written = fuzz::ToJsonText(first);
  json::Object back;
  if (!Read(written, back)) Fail("the value written back does not read");
  if (!(back == first)) Fail("the value written back reads as another value");
  return 0;
}
