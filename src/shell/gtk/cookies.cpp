#include "shell/gtk/cookies.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string_view>

#include "shell/gtk/glib.hpp"

namespace karvo::shell::gtk {
namespace {

SoupSameSitePolicy to_soup(SameSite same_site) {
    switch (same_site) {
        case SameSite::Strict: return SOUP_SAME_SITE_POLICY_STRICT;
        case SameSite::Lax: return SOUP_SAME_SITE_POLICY_LAX;
        case SameSite::None: return SOUP_SAME_SITE_POLICY_NONE;
    }
    return SOUP_SAME_SITE_POLICY_LAX;
}

}  // namespace

SoupCookiePtr to_soup(const Cookie& cookie) {
    int max_age = -1;  // a session cookie unless an expiry is given
    if (cookie.max_age) {
        max_age =
            static_cast<int>(std::max<std::int64_t>(0, std::min<std::int64_t>(cookie.max_age->count(), INT32_MAX)));
    }
    // libsoup's own spelling of the scope: a leading "." makes a domain cookie, none a host-only one.
    const std::string domain = cookie.host_only ? cookie.domain : "." + cookie.domain;
    SoupCookiePtr soup(
        soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(), domain.c_str(), cookie.path.c_str(), max_age));
    if (!cookie.max_age && cookie.expires) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(cookie.expires->time_since_epoch());
        if (GDateTime* expires = g_date_time_new_from_unix_utc(seconds.count())) {
            soup_cookie_set_expires(soup.get(), expires);
            g_date_time_unref(expires);
        }
    }
    soup_cookie_set_secure(soup.get(), cookie.secure.value_or(false));
    soup_cookie_set_http_only(soup.get(), cookie.http_only.value_or(false));
    soup_cookie_set_same_site_policy(soup.get(), to_soup(cookie.same_site.value_or(SameSite::Lax)));
    return soup;
}

Cookie from_soup(SoupCookie* soup) {
    Cookie cookie;
    cookie.name = soup_cookie_get_name(soup);
    cookie.value = soup_cookie_get_value(soup);
    const std::string_view domain = soup_cookie_get_domain(soup);
    cookie.host_only = !domain.starts_with('.');
    cookie.domain = cookie.host_only ? domain : domain.substr(1);
    cookie.path = soup_cookie_get_path(soup);
    if (GDateTime* expires = soup_cookie_get_expires(soup)) {
        cookie.expires = std::chrono::system_clock::time_point(std::chrono::seconds(g_date_time_to_unix(expires)));
    }
    cookie.secure = soup_cookie_get_secure(soup);
    cookie.http_only = soup_cookie_get_http_only(soup);
    switch (soup_cookie_get_same_site_policy(soup)) {
        case SOUP_SAME_SITE_POLICY_STRICT: cookie.same_site = SameSite::Strict; break;
        case SOUP_SAME_SITE_POLICY_LAX: cookie.same_site = SameSite::Lax; break;
        case SOUP_SAME_SITE_POLICY_NONE: cookie.same_site = SameSite::None; break;
    }
    return cookie;
}

void add_cookie(WebKitCookieManager* manager, const Cookie& cookie) {
    const SoupCookiePtr soup = to_soup(cookie);
    webkit_cookie_manager_add_cookie(manager, soup.get(), nullptr, nullptr, nullptr);
}

void keep_session_cookies(WebKitCookieManager* manager, const std::string& host, std::function<void()> done) {
    // Shared by the store's answers, which may come after the shell is gone: they touch only this.
    struct Pass {
        GRef<WebKitCookieManager> manager;
        std::string host;
        std::function<void()> done;
        int waiting = 0;
        void settle() {
            if (--waiting == 0) done();
        }
    };
    auto pass = std::make_shared<Pass>(Pass{retain(manager), host, std::move(done), 1});
    const auto listed = on_completion([pass](GObject*, GAsyncResult* result) {
        GList* all = webkit_cookie_manager_get_all_cookies_finish(pass->manager.get(), result, nullptr);
        for (GList* item = all; item; item = item->next) {
            auto* cookie = static_cast<SoupCookie*>(item->data);
            if (soup_cookie_get_expires(cookie) != nullptr || !soup_cookie_domain_matches(cookie, pass->host.c_str()))
                continue;
            // The same cookie, with a lifetime: the engine's persistent storage keeps only such
            // cookies. Adding it replaces the session cookie of that name, domain and path.
            soup_cookie_set_max_age(cookie, lasting_session_seconds);
            ++pass->waiting;
            const auto added = on_completion([pass](GObject*, GAsyncResult* result) {
                (void)webkit_cookie_manager_add_cookie_finish(pass->manager.get(), result, nullptr);
                pass->settle();
            });
            webkit_cookie_manager_add_cookie(pass->manager.get(), cookie, nullptr, added.callback, added.data);
        }
        g_list_free_full(all, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
        pass->settle();
    });
    webkit_cookie_manager_get_all_cookies(manager, nullptr, listed.callback, listed.data);
}

void read_cookies(WebKitCookieManager* manager, const std::string& address,
                  std::function<void(Result<std::vector<Cookie>>)> done) {
    const auto completion = on_completion([done = std::move(done)](GObject* source, GAsyncResult* result) {
        GError* error = nullptr;
        GList* found = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
        if (error) return done(fail(from_gerror(error, "reading cookies")));
        std::vector<Cookie> cookies;
        for (GList* item = found; item; item = item->next)
            cookies.push_back(from_soup(static_cast<SoupCookie*>(item->data)));
        g_list_free_full(found, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
        done(std::move(cookies));
    });
    webkit_cookie_manager_get_cookies(manager, address.c_str(), nullptr, completion.callback, completion.data);
}

}  // namespace karvo::shell::gtk
