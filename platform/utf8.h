// UTF-8 text as wide characters, decoded the same way on every platform: for
// text that says it is UTF-8 whatever the system's code page, and for the
// POSIX code page, which is UTF-8.
//
// wchar_t holds one code point on POSIX and UTF-16 on Windows, where a
// character past U+FFFF becomes a surrogate pair.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// `text` decoded strictly: a byte that does not begin a well-formed sequence
// (a stray or missing continuation byte, an overlong form, a surrogate, a
// value past U+10FFFF) becomes U+FFFD, and decoding goes on at the next byte.
// `valid`, when given, tells whether no byte had to be replaced. Embedded zero
// characters are decoded like any other.
std::wstring Utf8ToWide(std::string_view text, bool* valid = nullptr);

}  // namespace platform
