#pragma once

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "base/cookie.hpp"

namespace karvo::api {

// A cookie set by the service; handed unchanged to the web view's cookie store.
using SessionCookie = Cookie;

// Reads one "set-cookie" header value received from `host` (the service host, lower case).
// Nothing when the line holds a character other than tab and visible ASCII, when the part before
// the first ";" has no "=" or an empty name, or when `host` is empty. Attributes follow RFC 6265
// section 5.2; unknown attributes and unusable values are ignored. The cookie's scope follows
// section 5.3: without Domain it is host-only for `host`; with one it covers that domain and its
// subdomains, and is dropped unless `host` domain-matches it. A Domain that is a public suffix is
// dropped too, unless it is `host` itself, which makes the cookie host-only.
//
// Without a Path attribute (or with one that does not begin with "/") the path is "/", not the
// default path of section 5.1.4. The cookies come from answers to the sign-in calls under
// "/api/auth", and a browser would scope a Path-less cookie to that folder, where the service's
// pages would never see it; the session is meant for the whole service. A sign-out that the
// service answers by expiring the cookie without a Path still removes it: the web view gives the
// expired cookie the default path of the page that asked, which is "/" for a page at the top level
// such as "/logout".
std::optional<SessionCookie> parse_set_cookie(std::string_view line, std::string_view host);

// The cookie-date algorithm of RFC 6265 section 5.1.1 (the dates of the Expires attribute).
// Dates beyond what the system clock can represent are clamped to its range.
std::optional<std::chrono::system_clock::time_point> parse_cookie_date(std::string_view text);

// Each cookie as name "=" value, in list order, joined by "; ": the Cookie header that sends them.
// Names and values as stored.
std::string cookie_header(const std::vector<SessionCookie>& cookies);

}  // namespace karvo::api
