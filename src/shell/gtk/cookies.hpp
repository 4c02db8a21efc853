#pragma once

// The program's cookie records in the engine's cookie store: conversion to and from libsoup's
// cookie type, and the store's asynchronous calls.

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/cookie.hpp"
#include "base/result.hpp"

namespace karvo::shell::gtk {

struct SoupCookieFree {
    void operator()(SoupCookie* cookie) const { soup_cookie_free(cookie); }
};
using SoupCookiePtr = std::unique_ptr<SoupCookie, SoupCookieFree>;

// A cookie without Max-Age or Expires stays a session cookie; one without SameSite is sent as
// Lax, as browsers do today.
SoupCookiePtr to_soup(const Cookie& cookie);
Cookie from_soup(SoupCookie* soup);

// Adds the cookie to the store; the store does it in the background.
void add_cookie(WebKitCookieManager* manager, const Cookie& cookie);

// How long a session cookie kept across runs lives: the longest lifetime the engines grant any
// cookie (RFC 6265bis caps Max-Age and Expires at 400 days).
inline constexpr int lasting_session_seconds = 400 * 24 * 60 * 60;

// Gives every session cookie (no expiry) in the store that applies to `host` the lasting lifetime,
// so that the store's persistent storage keeps it for the next run; the rest of the store is left
// as it is. `done` runs on the UI thread once the store has taken them all, even when reading the
// store failed.
void keep_session_cookies(WebKitCookieManager* manager, const std::string& host, std::function<void()> done);

// The cookies the store would send to `address` (HttpOnly ones included); `done` runs later on
// the UI thread.
void read_cookies(WebKitCookieManager* manager, const std::string& address,
                  std::function<void(Result<std::vector<Cookie>>)> done);

}  // namespace karvo::shell::gtk
