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

// The cookies the store would send to `address` (HttpOnly ones included); `done` runs later on
// the UI thread.
void read_cookies(WebKitCookieManager* manager, const std::string& address,
                  std::function<void(Result<std::vector<Cookie>>)> done);

}  // namespace karvo::shell::gtk
