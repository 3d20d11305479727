#include "platform/utf8.h"

namespace platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the well-formed sequence at the start of `text` and its code
// point in `cp`; 0 when there is none.
size_t DecodeOne(std::string_view text, char32_t& cp) {
  const auto c = static_cast<unsigned char>(text[0]);
  size_t len = 0;
  char32_t min = 0;
  if (c < 0x80) {
    len = 1, cp = c;
  } else if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07, min = 0x10000;
  }
  if (len == 0 || len > text.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto cc = static_cast<unsigned char>(text[k]);
    if (!IsContinuation(cc)) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
  if (len > 1 && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) return 0;
  return len;
}

void Append(std::wstring& out, char32_t cp) {
  if constexpr (sizeof(wchar_t) == 2) {
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
      return;
    }
  }
  out.push_back(static_cast<wchar_t>(cp));
}

}  // namespace

std::wstring Utf8ToWide(std::string_view text, bool* valid) {
  std::wstring out;
  out.reserve(text.size());
  bool clean = true;
  while (!text.empty()) {
    char32_t cp = 0;
    size_t len = DecodeOne(text, cp);
    if (len == 0) {
      cp = kReplacement, len = 1;
      clean = false;
    }
    Append(out, cp);
    text.remove_prefix(len);
  }
  if (valid != nullptr) *valid = clean;
  return out;
}

}  // namespace platform
