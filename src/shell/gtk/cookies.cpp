/*
 * Converts cookies between the program's form and libsoup's, and carries a host's session cookies
 * from one run to the next. A SessionKeeper first restores them, then repeats a pass over the
 * store after changes: read all cookies, let the view code decide what to add or remove, write
 * that. Adding and reading cookies through these functions waits until the restoration is done, by
 * way of a pointer to the keeper's state kept on the cookie manager. With no keeper on the manager
 * they run at once.
 */
#include "shell/gtk/cookies.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/gtk/glib.hpp"
#include "view/kept_session.hpp"

namespace karvo::shell::gtk {
namespace {

SoupSameSitePolicy to_soup(SameSite same_site) {
    switch (same_site) {
        case SameSite::Strict: return SOUP_SAME_SITE_POLICY_STRICT;
        case SameSite::Lax: return SOUP_SAME_SITE_POLICY_LAX;
        case SameSite::None: return SOUP_SAME_SITE_POLICY_NONE;
    }
    // Reached only by a value outside the cases above; it falls back to the same Lax that a cookie
    // without a policy gets.
    return SOUP_SAME_SITE_POLICY_LAX;
}

}  // namespace

SoupCookiePtr to_soup(const Cookie& cookie) {
    int max_age = -1;  // a session cookie unless an expiry is given
    // The age is clamped to 0..INT32_MAX before the cast to int. An age of -5 becomes 0, which
    // expires the cookie at once; passed on as -1 or cut down by the cast, it could turn into a
    // session cookie instead.
    if (cookie.max_age) {
        max_age =
            static_cast<int>(std::max<std::int64_t>(0, std::min<std::int64_t>(cookie.max_age->count(), INT32_MAX)));
    }
    // libsoup's own spelling of the scope: a leading "." makes a domain cookie, none a host-only one.
    const std::string domain = cookie.host_only ? cookie.domain : "." + cookie.domain;
    SoupCookiePtr soup(
        soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(), domain.c_str(), cookie.path.c_str(), max_age));
    // An expiry date counts only when no maximum age is given. A date outside GDateTime's range
    // yields null, and the cookie then stays a session cookie.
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
    // ".example.com" gives the domain "example.com" with host_only false; "example.com" is kept
    // whole with host_only true. This mirrors the spelling used in to_soup, so the scope survives
    // a round trip.
    cookie.host_only = !domain.starts_with('.');
    cookie.domain = cookie.host_only ? domain : domain.substr(1);
    cookie.path = soup_cookie_get_path(soup);
    // A null expiry is a session cookie and leaves expires unset. max_age is not filled in here,
    // so a cookie made with an age comes back with a date.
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

namespace {

// The keeper of the store's session cookies, set on the cookie manager while it lives.
constexpr char keeper_key[] = "karvo-session-keeper";

// Runs `job` now, or once the keeper of this store has given back the last run's session cookies.
void after_restore(WebKitCookieManager* manager, std::function<void()> job);

}  // namespace

// The cookie is converted now, so the caller's may go before the job runs. It sits in a shared_ptr
// because std::function needs a copyable callable. No callback is passed, so a failed write goes
// unreported.
void add_cookie(WebKitCookieManager* manager, const Cookie& cookie) {
    after_restore(manager, [manager = retain(manager), soup = std::make_shared<SoupCookiePtr>(to_soup(cookie))] {
        webkit_cookie_manager_add_cookie(manager.get(), soup->get(), nullptr, nullptr, nullptr);
    });
}

// The part of the keeper that pending callbacks share. Each holds a shared_ptr to it, so it can
// outlive the SessionKeeper; alive then tells them to stop. At most one pass runs at a time (busy)
// and at most one is scheduled (timer).
struct SessionKeeper::State : std::enable_shared_from_this<State> {
    GRef<WebKitCookieManager> manager;
    std::string host;
    bool alive = true;
    bool restored = false;
    bool busy = false;     // a pass (or the restoration) is under way
    bool changed = false;  // the store changed since the pass under way read it
    guint timer = 0;
    gulong changed_handler = 0;
    std::vector<std::function<void()>> after_restore;
    std::vector<std::shared_ptr<std::function<void()>>> settled;  // each runs once: after a pass, or at its limit

    void schedule(std::chrono::milliseconds delay) {
        // A pass already scheduled covers this change too, so a burst of changes leads to one
        // pass. The first delay stands and is not pushed back by later changes.
        if (timer != 0) return;
        // The timer owns this heap-held reference. GLib calls the destroy notify both after the
        // timer fires and when the source is removed, so it is deleted once either way.
        auto* self = new std::shared_ptr<State>(shared_from_this());
        timer = g_timeout_add_full(
            G_PRIORITY_DEFAULT, guint(delay.count()),
            [](gpointer data) -> gboolean {
                State& state = **static_cast<std::shared_ptr<State>*>(data);
                // Cleared before the pass starts: this source is ending, and a leftover id would
                // block schedule and be removed a second time later.
                state.timer = 0;
                if (state.alive && !state.busy) state.pass();
                return G_SOURCE_REMOVE;
            },
            self, [](gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); });
    }

    void store_changed() {
        if (!alive) return;
        if (busy) {
            changed = true;
        } else {
            schedule(pass_interval);
        }
    }

    // Reads the whole store and hands it to `then`; a failed read gives nothing to act on.
    void read_store(std::function<void(std::vector<Cookie>)> then) {
        // The reference in this closure keeps the State in existence until the answer comes, which
        // the bare `this` in the callers' lambdas relies on. After a failed read `then` still
        // runs, with an empty list, so that busy is cleared in the end. Once the keeper has gone
        // it is not called.
        const auto listed = on_completion([self = shared_from_this(), then = std::move(then)](GObject*,
                                                                                             GAsyncResult* result) {
            GList* all = webkit_cookie_manager_get_all_cookies_finish(self->manager.get(), result, nullptr);
            std::vector<Cookie> store;
            for (GList* item = all; item; item = item->next)
                store.push_back(from_soup(static_cast<SoupCookie*>(item->data)));
            g_list_free_full(all, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
            if (self->alive) then(std::move(store));
        });
        webkit_cookie_manager_get_all_cookies(manager.get(), nullptr, listed.callback, listed.data);
    }

    // Makes the writes and calls `then` once the store has taken them all (answered or failed).
    void write(const view::KeptSessionChanges& changes, std::function<void()> then) {
        // The extra one stands for this function itself and is given back by the last settle_one
        // below. With two additions and one removal the count starts at 4: three answers and that
        // call bring it to 0. With no changes it starts at 1, and `then` runs before write
        // returns.
        auto waiting = std::make_shared<std::size_t>(changes.add.size() + changes.remove.size() + 1);
        auto settle_one = [self = shared_from_this(), waiting, then = std::move(then)] {
            if (--*waiting == 0 && self->alive) then();
        };
        for (const Cookie& cookie : changes.remove) {
            const SoupCookiePtr soup = to_soup(cookie);
            const auto deleted = on_completion([self = shared_from_this(), settle_one](GObject*, GAsyncResult* result) {
                (void)webkit_cookie_manager_delete_cookie_finish(self->manager.get(), result, nullptr);
                settle_one();
            });
            webkit_cookie_manager_delete_cookie(manager.get(), soup.get(), nullptr, deleted.callback, deleted.data);
        }
        for (const Cookie& cookie : changes.add) {
            const SoupCookiePtr soup = to_soup(cookie);
            const auto added = on_completion([self = shared_from_this(), settle_one](GObject*, GAsyncResult* result) {
                (void)webkit_cookie_manager_add_cookie_finish(self->manager.get(), result, nullptr);
                settle_one();
            });
            webkit_cookie_manager_add_cookie(manager.get(), soup.get(), nullptr, added.callback, added.data);
        }
        settle_one();
    }

    // The first pass of the run: the last run's session cookies come back before anyone else uses
    // the store.
    void restore() {
        // Being busy from the start makes changes during the restoration only set the flag, so no
        // ordinary pass can read the store before the old cookies are back.
        busy = true;
        read_store([this](std::vector<Cookie> store) {
            view::KeptSessionChanges changes;
            changes.add = view::restore_session(store, host);
            write(changes, [this] {
                // Set before the jobs run, so that a job asking for after_restore again runs its
                // work at once. The list is emptied first for the same reason: nothing is appended
                // to it while it is walked. Failed additions count as answered, so the jobs are
                // not held up by them.
                restored = true;
                for (auto& job : std::exchange(after_restore, {})) job();
                pass_done();
            });
        });
    }

    void pass() {
        busy = true;
        // Cleared before the read begins: a change reported from here on may be missing from what
        // is read, and makes pass_done schedule another pass.
        changed = false;
        read_store([this](std::vector<Cookie> store) {
            write(view::keep_session(store, host, std::chrono::system_clock::now()), [this] { pass_done(); });
        });
    }

    void pass_done() {
        busy = false;
        if (changed) {
            // Someone waiting for the end gets the next pass at once.
            schedule(settled.empty() ? pass_interval : std::chrono::milliseconds(0));
        } else if (timer == 0) {
            // Only a pass during which nothing changed releases those waiting. The list is taken
            // out first, since a callback may call settle and add to it.
            for (auto& done : std::exchange(settled, {})) (*done)();
        }
    }
};

SessionKeeper::SessionKeeper(WebKitCookieManager* manager, std::string host)
    : m_state(std::make_shared<State>()) {
    m_state->manager = retain(manager);
    m_state->host = std::move(host);
    // A plain pointer without a reference: the destructor must clear it, as after_restore follows
    // it whenever it is set. The signal handler below holds the same kind of pointer and is
    // disconnected there too.
    g_object_set_data(G_OBJECT(manager), keeper_key, m_state.get());
    m_state->changed_handler = g_signal_connect_swapped(
        manager, "changed", G_CALLBACK(+[](State* state) { state->store_changed(); }), m_state.get());
    m_state->restore();
}

SessionKeeper::~SessionKeeper() {
    State& state = *m_state;
    // Set first, so that answers still on their way neither start new writes nor call back into
    // the pass.
    state.alive = false;
    g_signal_handler_disconnect(state.manager.get(), state.changed_handler);
    // Must come before the jobs run: one that reaches after_restore then finds no keeper and goes
    // ahead, instead of joining a list nobody will run.
    g_object_set_data(G_OBJECT(state.manager.get()), keeper_key, nullptr);
    if (state.timer != 0) g_source_remove(std::exchange(state.timer, 0));
    // Whoever still waits is not kept waiting by a keeper that has gone.
    for (auto& job : std::exchange(state.after_restore, {})) job();
    for (auto& done : std::exchange(state.settled, {})) (*done)();
}

void SessionKeeper::settle(std::function<void()> done, std::chrono::milliseconds limit) {
    State& state = *m_state;
    // Once only: after the pass or at the limit, whichever comes first.
    auto once = std::make_shared<std::function<void()>>();
    *once = [once_done = std::make_shared<std::function<void()>>(std::move(done))] {
        // The function is swapped for an empty one before it is called, so a second call, even
        // from within the first, does nothing. The limit's timer is not cancelled when a pass
        // finishes first; it fires later and finds it empty.
        if (*once_done) std::exchange(*once_done, nullptr)();
    };
    state.settled.push_back(once);
    // The timer holds only the callback, not the State, so it may fire after the keeper has gone.
    auto* held = new std::shared_ptr<std::function<void()>>(once);
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, guint(limit.count()),
        [](gpointer data) -> gboolean {
            (**static_cast<std::shared_ptr<std::function<void()>>*>(data))();
            return G_SOURCE_REMOVE;
        },
        held, [](gpointer data) { delete static_cast<std::shared_ptr<std::function<void()>>*>(data); });
    // The pass under way may have read the store before the caller's last change, so its end is
    // not enough. With `settled` filled, pass_done schedules the next pass with a delay of 0.
    if (state.busy) {
        state.changed = true;  // one more pass, at once, after this one
    } else {
        // The pass starts right now, so the scheduled one is dropped.
        if (state.timer != 0) g_source_remove(std::exchange(state.timer, 0));
        state.pass();
    }
}

namespace {

void after_restore(WebKitCookieManager* manager, std::function<void()> job) {
    auto* state = static_cast<SessionKeeper::State*>(g_object_get_data(G_OBJECT(manager), keeper_key));
    if (state == nullptr || state->restored) return job();
    // Jobs run in the order they were added, so a read asked for after an add is also started
    // after it.
    state->after_restore.push_back(std::move(job));
}

}  // namespace

void read_cookies(WebKitCookieManager* manager, const std::string& address,
                  std::function<void(Result<std::vector<Cookie>>)> done) {
    const auto completion = on_completion([done = std::move(done)](GObject* source, GAsyncResult* result) {
        GError* error = nullptr;
        GList* found = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
        // A failed read reports the error through `done` and leaves at once; an empty list without
        // an error is a success with no cookies.
        if (error) return done(fail(from_gerror(error, "reading cookies")));
        std::vector<Cookie> cookies;
        for (GList* item = found; item; item = item->next)
            cookies.push_back(from_soup(static_cast<SoupCookie*>(item->data)));
        g_list_free_full(found, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
        done(std::move(cookies));
    });
    // Only the start of the read is put off. The address is copied into the job, since the
    // caller's string may be gone by the time it runs.
    after_restore(manager, [manager = retain(manager), address, completion] {
        webkit_cookie_manager_get_cookies(manager.get(), address.c_str(), nullptr, completion.callback,
                                          completion.data);
    });
}

}  // namespace karvo::shell::gtk
