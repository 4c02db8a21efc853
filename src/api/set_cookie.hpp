#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "base/cookie.hpp"

namespace karvo::api {

// A cookie set by the service; handed unchanged to the web view's cookie store.
using SessionCookie = Cookie;

// Reads one "set-cookie" header value. Nothing when the line holds a character other than tab
// and visible ASCII, when the part before the first ";" has no "=" or an empty name, or when
// `default_domain` (the service host, used when the line has no Domain) is empty.
// Attributes follow RFC 6265 section 5.2; unknown attributes and unusable values are ignored.
std::optional<SessionCookie> parse_set_cookie(std::string_view line, std::string_view default_domain);

// The cookie-date algorithm of RFC 6265 section 5.1.1 (the dates of the Expires attribute).
// Dates beyond what the system clock can represent are clamped to its range.
std::optional<std::chrono::system_clock::time_point> parse_cookie_date(std::string_view text);

}  // namespace karvo::api
