// Which cookies of the store are kept for the next run, and how a copy follows its session cookie.

#include "view/kept_session.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace karvo {
// GoogleTest finds this by argument-dependent lookup, so it must be in Cookie's own namespace. It
// leaves out secure, http_only and same_site: two cookies that differ only there fail a comparison
// yet print alike.
inline void PrintTo(const Cookie& c, std::ostream* os) {
    *os << "{" << c.name << "=" << c.value << " domain=" << c.domain << (c.host_only ? " host-only" : "")
        << " path=" << c.path << (c.expires || c.max_age ? " lasting" : " session") << "}";
}
}  // namespace karvo

namespace karvo::view {
namespace {

using namespace std::chrono;

// A fixed time makes each expiry exact, so the half-life row sits right on its border and no
// result depends on the clock.
const auto now = system_clock::time_point(seconds(1'800'000'000));
const std::string host = "app.karvo.test";

// A cookie as the store lists it: every flag known, an expiry as a date.
Cookie listed(std::string name, std::string value, std::string domain = host, bool host_only = true,
              std::string path = "/") {
    // Neither expires nor max_age is set, which is what makes this a session cookie.
    Cookie c;
    c.name = std::move(name);
    c.value = std::move(value);
    c.domain = std::move(domain);
    c.host_only = host_only;
    c.path = std::move(path);
    c.secure = true;
    c.http_only = true;
    c.same_site = SameSite::Lax;
    return c;
}

Cookie lasting(Cookie c, system_clock::time_point expires) {
    c.expires = expires;
    return c;
}

// A copy as the store lists it once written at `written`.
Cookie stored_copy(const Cookie& original, system_clock::time_point written = now) {
    // Name and path both get a prefix; value, domain and flags stay. The expiry is the writing
    // time plus kept_lifetime, so the age of a copy can be worked out from its expiry alone.
    Cookie c = original;
    c.name = std::string(kept_name_prefix) + original.name;
    c.path = std::string(kept_path_prefix) + original.path;
    c.expires = written + kept_lifetime;
    return c;
}

// A host-only cookie must have exactly the host as its domain; a domain cookie may also have a
// parent of it. The match has to begin at a dot: app.karvo.test ends in pp.karvo.test as text, but
// that is no parent domain.
TEST(KeptSession, KeepsTheSessionCookiesTheServiceHostGets) {
    struct Case {
        std::string name;
        Cookie cookie;
        bool kept;
    };
    const Case cases[] = {
        {"host-only session cookie of the host", listed("sid", "1"), true},
        {"session cookie of a parent domain", listed("sid", "1", "karvo.test", false), true},
        {"session cookie of the host as a domain", listed("sid", "1", host, false), true},
        {"session cookie on a path of its own", listed("sid", "1", host, true, "/orgs"), true},
        {"a cookie with an expiry: the store keeps it itself", lasting(listed("sid", "1"), now + hours(1)), false},
        {"host-only cookie of the parent domain", listed("sid", "1", "karvo.test", true), false},
        {"another site", listed("sid", "1", "other.test", false), false},
        {"a subdomain of the host", listed("sid", "1", "api.app.karvo.test", false), false},
        {"a name ending like the host's", listed("sid", "1", "pp.karvo.test", false), false},
        {"a copy of ours", stored_copy(listed("sid", "1")), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_kept(c.cookie, host), c.kept);
        // With no copy in the store yet, a kept cookie gives exactly one to write. A copy given
        // alone must give none, or copies would be copied in turn.
        EXPECT_EQ(keep_session({c.cookie}, host, now).add.size(), c.kept ? 1u : 0u);
    }
}

// keep_session returns only the differences between the copies held and the copies wanted, so a
// store in order gives two empty lists. Copies are matched to their cookies by path as well as
// name.
TEST(KeptSession, ACopyFollowsItsSessionCookie) {
    const Cookie sid = listed("sid", "first");
    Cookie renewed = sid;
    renewed.value = "second";
    Cookie script_readable = sid;
    script_readable.http_only = false;
    const Cookie elsewhere = listed("sid", "first", host, true, "/orgs");
    struct Case {
        std::string name;
        std::vector<Cookie> store;
        std::vector<Cookie> add;
        std::vector<Cookie> remove;
    };
    // What is to be written carries a lifetime in max_age and no date, while the store lists the
    // same copy with a date. The two forms never compare equal as whole cookies.
    Cookie wanted = stored_copy(sid);
    wanted.expires.reset();
    wanted.max_age = kept_lifetime;
    Cookie wanted_renewed = wanted;
    wanted_renewed.value = "second";
    Cookie wanted_readable = wanted;
    wanted_readable.http_only = false;
    Cookie wanted_elsewhere = stored_copy(elsewhere);
    wanted_elsewhere.expires.reset();
    wanted_elsewhere.max_age = kept_lifetime;
    // In the half-life row the copy was written at now - kept_lifetime / 2 and still has
    // kept_lifetime / 2 to go, which is already reason to write it anew.
    const Case cases[] = {
        {"a new session cookie gets its copy", {sid}, {wanted}, {}},
        {"a copy up to date: nothing to write (our own write's echo ends here)", {sid, stored_copy(sid)}, {}, {}},
        {"a renewed session cookie: its copy takes the new value", {renewed, stored_copy(sid)}, {wanted_renewed}, {}},
        {"changed flags are copied too", {script_readable, stored_copy(sid)}, {wanted_readable}, {}},
        {"a copy half its life old is written again", {sid, stored_copy(sid, now - kept_lifetime / 2)}, {wanted}, {}},
        {"a deleted session cookie: its copy goes", {stored_copy(sid)}, {}, {stored_copy(sid)}},
        {"a session cookie now with an expiry: the copy goes",
         {lasting(sid, now + hours(1)), stored_copy(sid)},
         {},
         {stored_copy(sid)}},
        {"each path has its own copy",
         {sid, elsewhere, stored_copy(sid)},
         {wanted_elsewhere},
         {}},
        {"the copy of the other path goes with its cookie", {sid, stored_copy(sid), stored_copy(elsewhere)}, {}, {stored_copy(elsewhere)}},
        {"another site's copy is left alone", {stored_copy(listed("sid", "x", "other.test"))}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto changes = keep_session(c.store, host, now);
        EXPECT_EQ(changes.add, c.add);
        EXPECT_EQ(changes.remove, c.remove);
    }
}

// Restoring takes off both prefixes and the expiry, so the copy becomes a session cookie again. A
// prefix on the name alone does not make a copy. A cookie already held under the same name, domain
// and path is not overwritten, even if it has an expiry.
TEST(KeptSession, TheNextStartGetsTheSessionCookiesBack) {
    const Cookie sid = listed("sid", "1", "karvo.test", false, "/orgs");
    const Cookie other = listed("sid", "9", "other.test");
    struct Case {
        std::string name;
        std::vector<Cookie> store;
        std::vector<Cookie> restored;
    };
    const Case cases[] = {
        {"a copy gives its session cookie back, scope and flags as they were", {stored_copy(sid)}, {sid}},
        {"nothing kept, nothing given back", {lasting(listed("sid", "1"), now + hours(1))}, {}},
        {"a cookie of that place already held wins", {lasting(sid, now + hours(1)), stored_copy(sid)}, {}},
        {"another site's copy gives nothing back here", {stored_copy(other)}, {}},
        {"a cookie merely named like a copy is no copy", {listed(std::string(kept_name_prefix) + "sid", "1")}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(restore_session(c.store, host), c.restored);
    }
    // A restored cookie is one the next pass finds kept already.
    const auto restored = restore_session({stored_copy(sid)}, host);
    // The store as it is after a start: the restored cookie beside the copy it came from. The two
    // must be recognised as a pair, or each start would write or delete a copy.
    std::vector<Cookie> store = restored;
    store.push_back(stored_copy(sid));
    const auto changes = keep_session(store, host, now);
    EXPECT_TRUE(changes.add.empty());
    EXPECT_TRUE(changes.remove.empty());
}

}  // namespace
}  // namespace karvo::view
