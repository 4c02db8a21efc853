/*
 * Carries a host's session cookies past the end of a session by pairing each with a copy that has
 * a prefixed name and path and a set lifetime. keep_session() returns the copies to add and
 * remove; restore_session() returns the originals whose place is empty. Both only compute, leaving
 * the store to the caller. Restoring has to come first after a restart: with the session cookies
 * gone, keep_session() would list their copies for removal.
 */
#include "view/kept_session.hpp"

#include <algorithm>
#include <optional>

namespace karvo::view {
namespace {

bool same_place(const Cookie& a, const Cookie& b) {
    return a.name == b.name && a.domain == b.domain && a.host_only == b.host_only && a.path == b.path;
}

// An unset flag equals false and an unset SameSite equals Lax, so a store that fills in these
// defaults does not make a copy look changed.
bool same_content(const Cookie& a, const Cookie& b) {
    return a.value == b.value && a.secure.value_or(false) == b.secure.value_or(false) &&
           a.http_only.value_or(false) == b.http_only.value_or(false) &&
           a.same_site.value_or(SameSite::Lax) == b.same_site.value_or(SameSite::Lax);
}

bool is_session(const Cookie& cookie) { return !cookie.expires && !cookie.max_age; }

Cookie copy_of(const Cookie& original) {
    Cookie copy = original;
    copy.name = std::string(kept_name_prefix) + original.name;
    copy.path = std::string(kept_path_prefix) + original.path;
    copy.expires.reset();
    copy.max_age = kept_lifetime;
    return copy;
}

// The session cookie a copy stands for; nothing for a cookie that is not a copy.
std::optional<Cookie> original_of(const Cookie& copy) {
    if (!is_kept_copy(copy)) return std::nullopt;
    Cookie original = copy;
    original.name = copy.name.substr(kept_name_prefix.size());
    original.path = copy.path.substr(kept_path_prefix.size());
    original.expires.reset();
    original.max_age.reset();
    return original;
}

}  // namespace

bool applies_to(const Cookie& cookie, std::string_view host) {
    if (cookie.domain.empty()) return false;
    if (host == cookie.domain) return true;
    return !cookie.host_only && host.size() > cookie.domain.size() && host.ends_with(cookie.domain) &&
           host[host.size() - cookie.domain.size() - 1] == '.';
}

bool is_kept_copy(const Cookie& cookie) {
    // A copy's path is the prefix followed by its cookie's own, which always begins with "/".
    return cookie.name.size() > kept_name_prefix.size() && cookie.name.starts_with(kept_name_prefix) &&
           cookie.path.size() > kept_path_prefix.size() && cookie.path.starts_with(kept_path_prefix) &&
           cookie.path[kept_path_prefix.size()] == '/';
}

bool is_kept(const Cookie& cookie, std::string_view host) {
    return is_session(cookie) && !is_kept_copy(cookie) && !cookie.name.empty() && applies_to(cookie, host);
}

KeptSessionChanges keep_session(const std::vector<Cookie>& store, std::string_view host,
                                std::chrono::system_clock::time_point now) {
    KeptSessionChanges changes;
    for (const Cookie& cookie : store) {
        if (!is_kept(cookie, host)) continue;
        const Cookie wanted = copy_of(cookie);
        const auto held =
            std::find_if(store.begin(), store.end(), [&](const Cookie& c) { return same_place(c, wanted); });
        // A copy is written again when its content differs, it has no expiry time, or half its
        // lifetime or less remains, which spares a rewrite on each call.
        const bool fresh = held != store.end() && same_content(*held, wanted) && held->expires &&
                           *held->expires - now > kept_lifetime / 2;
        if (!fresh) changes.add.push_back(wanted);
    }
    for (const Cookie& cookie : store) {
        const auto original = original_of(cookie);
        if (!original || !applies_to(cookie, host)) continue;
        // The is_kept() test matters here: once a cookie in that place has become persistent, its
        // copy is dropped as well.
        const bool standing = std::any_of(store.begin(), store.end(), [&](const Cookie& c) {
            return same_place(c, *original) && is_kept(c, host);
        });
        if (!standing) changes.remove.push_back(cookie);
    }
    return changes;
}

std::vector<Cookie> restore_session(const std::vector<Cookie>& store, std::string_view host) {
    std::vector<Cookie> restored;
    for (const Cookie& cookie : store) {
        const auto original = original_of(cookie);
        if (!original || !applies_to(cookie, host)) continue;
        // Any cookie already in that place wins, whatever its value, so a copy is not restored
        // over what the store holds.
        const bool held =
            std::any_of(store.begin(), store.end(), [&](const Cookie& c) { return same_place(c, *original); });
        if (!held) restored.push_back(*original);
    }
    return restored;
}

}  // namespace karvo::view
