#pragma once

// The text helpers every module shares: UTF-8 decoding, ASCII case for the case-insensitive words
// of HTTP and addresses, and trimming. ASCII case only: the protocol words compared here are ASCII,
// and a locale must never change what a header or a host name means.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace karvo {

// One step of UTF-8 decoding (RFC 3629): the code point at the front of the bytes and the bytes
// it takes, or no code point for an ill-formed sequence (overlong forms, surrogates, values past
// U+10FFFF, a sequence cut short, a stray continuation byte). An ill-formed sequence takes its
// maximal subpart, at least one byte, as the Unicode standard recommends (section 3.9), so one
// broken character is one replacement and never swallows the valid character after it. An empty
// text gives nothing and takes nothing.
struct Utf8Step {
    std::optional<char32_t> code_point;
    std::size_t length = 0;

    friend bool operator==(const Utf8Step&, const Utf8Step&) = default;
};
Utf8Step decode_utf8(std::string_view bytes);

// The bytes as valid UTF-8: each ill-formed sequence (its maximal subpart) becomes U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

char ascii_lower(char c);
std::string ascii_lowercase(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);
bool ascii_istarts_with(std::string_view text, std::string_view prefix);

// Without spaces and horizontal tabs at either end: the white space HTTP fields and RFC 6265
// cookie lines allow around their parts.
std::string_view trim_http_whitespace(std::string_view text);

// Whether the code point has the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// Without Unicode white space at either end. Bytes that are not valid UTF-8 are never white space,
// so an overlong spelling of a space stays.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace karvo
