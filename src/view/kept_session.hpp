#pragma once

// The service's session cookies across runs. The engine's persistent store keeps only cookies
// with an expiry, and a session cookie (no Max-Age, no Expires) would end with every run, however
// the run ends. So each session cookie of the service host has a kept copy in the same store: the
// same scope and value under a name and a path of its own, with a lifetime, which the store writes
// to its database as it is set. The copy is kept up to date with its session cookie while the
// program runs, goes when the session cookie goes, and gives the session cookie back at the next
// start.
//
// The copy is a cookie of its own rather than the session cookie itself given a lifetime: a
// sign-out that deletes the session cookie then never meets a write of ours for that same cookie,
// and no write of ours can bring back, or turn back, a cookie that the service or the page has
// deleted or renewed in the meantime. A copy only ever follows what the store holds. (The store's
// database also removes rows by name and domain alone, whatever their path: the copy's own name
// keeps it out of the way of its session cookie's changes.)

#include <chrono>
#include <string_view>
#include <vector>

#include "base/cookie.hpp"

namespace karvo::view {

// Under this path no page of the service lives, so the copies are never sent with a request nor
// seen by a page's script.
inline constexpr std::string_view kept_path_prefix = "/.karvo-kept";
inline constexpr std::string_view kept_name_prefix = "karvo-kept.";

// How long a copy lives from its last write: the longest lifetime the engines grant any cookie
// (RFC 6265bis caps Max-Age and Expires at 400 days).
inline constexpr std::chrono::seconds kept_lifetime{400LL * 24 * 60 * 60};

// True for a cookie the store sends to `host` (RFC 6265's domain match).
bool applies_to(const Cookie& cookie, std::string_view host);
bool is_kept_copy(const Cookie& cookie);
// A session cookie of the host: no expiry, and not a copy of ours. Every such cookie is kept, not
// only those a sign-in set: the web application may rename or add the cookies its session needs,
// and a browser that restores a session restores them all.
bool is_kept(const Cookie& cookie, std::string_view host);

struct KeptSessionChanges {
    std::vector<Cookie> add;     // cookies to put into the store, whole
    std::vector<Cookie> remove;  // cookies of the store, as it listed them, to delete
};

// After the store changed, given everything it holds now: a copy for each kept session cookie that
// has none, or one with another value or other flags, or one whose lifetime is half spent; the
// copies whose session cookie has gone (or has become one with an expiry) go. Nothing when the
// store is as it should be, so a pass that follows our own writes writes nothing.
KeptSessionChanges keep_session(const std::vector<Cookie>& store, std::string_view host,
                                std::chrono::system_clock::time_point now);

// At the start of a run, given everything the store holds: the session cookies to give back, one
// for each copy of the host whose cookie the store does not hold.
std::vector<Cookie> restore_session(const std::vector<Cookie>& store, std::string_view host);

}  // namespace karvo::view
