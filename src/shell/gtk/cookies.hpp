#pragma once

// The program's cookie records in the engine's cookie store: conversion to and from libsoup's
// cookie type, and the store's asynchronous calls.

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <chrono>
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

// Keeps the service host's session cookies for the next run, whatever ends this one: each is
// given a kept copy in the store as soon as it is set or renewed, and the copy goes when the
// cookie goes (view/kept_session.hpp has the rule). At the start it first gives back the session
// cookies of the last run; add_cookie and read_cookies on this store wait until that is done.
//
// Passes are serialised: a pass reads the whole store and makes the writes the rule asks for; a
// change of the store during a pass (our own writes included) leads to another pass after it, and
// changes come at most one pass per `pass_interval`, however often a page sets its cookies. A pass
// that finds the store as it should be writes nothing, which ends the echo of our own writes.
class SessionKeeper {
public:
    SessionKeeper(WebKitCookieManager* manager, std::string host);
    ~SessionKeeper();
    SessionKeeper(const SessionKeeper&) = delete;
    SessionKeeper& operator=(const SessionKeeper&) = delete;

    // Runs `done` on the UI thread once a pass has run after every change made so far, or after
    // `limit` at the latest (the end of a run must not wait long on the store).
    void settle(std::function<void()> done, std::chrono::milliseconds limit);

    static constexpr std::chrono::milliseconds pass_interval{200};

    struct State;

private:
    std::shared_ptr<State> m_state;
};

// The cookies the store would send to `address` (HttpOnly ones included); `done` runs later on
// the UI thread.
void read_cookies(WebKitCookieManager* manager, const std::string& address,
                  std::function<void(Result<std::vector<Cookie>>)> done);

}  // namespace karvo::shell::gtk
