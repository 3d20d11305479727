/*
 * Writes a JSON object model back out as compact text, through a visitor that recurses into
 * objects and arrays and appends to one shared output string. Member names and string values pass
 * through the same escaping helper.
 */
#include "json_text.h"

#include <cstdio>

namespace fuzz {

namespace {

// Only the listed bytes are escaped. Any other control byte, such as 0x01, is copied raw between
// the quotes.
void AppendString(const std::string& text, std::string& out) {
  out.push_back('"');
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out.push_back(c);
    }
  }
  out.push_back('"');
}

class Writer : public json::ConstVisitor {
 public:
  explicit Writer(std::string& out) : m_out(out) {}

  void Visit(const json::Null&) override { m_out += "null"; }
  void Visit(const json::Boolean& b) override { m_out += b.Value() ? "true" : "false"; }
  void Visit(const json::String& s) override { AppendString(s.Value(), m_out); }
  void Visit(const json::Number& n) override {
    char text[40];
    // Seventeen significant digits write 0.1 as 0.10000000000000001. A NaN or infinity would print
    // as text that is not a JSON number, and the fuzz target writes only values it has already
    // checked are finite.
    std::snprintf(text, sizeof text, "%.17g", n.Value());
    m_out += text;
  }
  void Visit(const json::Object& object) override {
    m_out.push_back('{');
    bool first = true;
    for (const auto& member : object) {
      // A comma goes before every member except the first, so an empty object writes as {}.
      if (!first) m_out.push_back(',');
      first = false;
      AppendString(member.name, m_out);
      m_out.push_back(':');
      member.element.Accept(*this);
    }
    m_out.push_back('}');
  }
  void Visit(const json::Array& array) override {
    m_out.push_back('[');
    bool first = true;
    for (const auto& element : array) {
      if (!first) m_out.push_back(',');
      first = false;
      element.Accept(*this);
    }
    m_out.push_back(']');
  }

 private:
  std::string& m_out;
};

}  // namespace

std::string ToJsonText(const json::Object& object) {
  std::string out;
  Writer writer(out);
  // The root is visited directly because the function takes an Object, not a generic element.
  writer.Visit(object);
  return out;
}

}  // namespace fuzz
