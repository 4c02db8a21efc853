// The program's cookie record and libsoup's cookie type, which the web engine's store takes and
// gives back: the scope of a cookie (host-only, or a domain with its subdomains) survives both ways.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "api/set_cookie.hpp"
#include "shell/gtk/cookies.hpp"

namespace karvo {
// Beside Cookie, where GoogleTest looks for it.
inline void PrintTo(const Cookie& c, std::ostream* os) {
    *os << "{" << c.name << "=" << c.value << " domain=" << c.domain << (c.host_only ? " host-only" : "")
        << " path=" << c.path << "}";
}
}  // namespace karvo

namespace karvo::shell::gtk {
namespace {

using namespace std::chrono;

// The record as the engine's store gives it back: every flag known, a date rather than a Max-Age.
Cookie stored(std::string domain, bool host_only) {
    Cookie cookie;
    cookie.name = "sid";
    cookie.value = "\"abc\"";
    cookie.domain = std::move(domain);
    cookie.host_only = host_only;
    cookie.secure = false;
    cookie.http_only = false;
    cookie.same_site = SameSite::Lax;
    return cookie;
}

TEST(EngineCookie, TheRecordRoundTripsThroughTheEnginesType) {
    struct Case {
        std::string name;
        Cookie cookie;
        std::string engine_domain;  // libsoup marks a domain cookie with a leading "."
    };
    Cookie persistent = stored("app.karvo.test", true);
    persistent.path = "/app";
    persistent.expires = system_clock::time_point(seconds(1893456000));  // 2030-01-01
    persistent.secure = true;
    persistent.http_only = true;
    persistent.same_site = SameSite::Strict;
    Cookie lax_domain = stored("karvo.test", false);
    lax_domain.same_site = SameSite::None;
    lax_domain.secure = true;
    const Case cases[] = {
        {"host-only session cookie", stored("app.karvo.test", true), "app.karvo.test"},
        {"domain session cookie", stored("karvo.test", false), ".karvo.test"},
        {"host-only persistent cookie with every flag", persistent, "app.karvo.test"},
        {"domain cookie sent cross-site", lax_domain, ".karvo.test"},
        {"host-only on an address", stored("127.0.0.1", true), "127.0.0.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SoupCookiePtr soup = to_soup(c.cookie);
        EXPECT_STREQ(soup_cookie_get_domain(soup.get()), c.engine_domain.c_str());
        EXPECT_EQ(soup_cookie_get_expires(soup.get()) == nullptr, !c.cookie.expires);
        EXPECT_EQ(from_soup(soup.get()), c.cookie);
    }
}

TEST(EngineCookie, AMaxAgeBecomesTheEnginesExpiry) {
    Cookie cookie = stored("karvo.test", false);
    cookie.max_age = seconds(3600);
    const auto before = system_clock::now();
    const SoupCookiePtr soup = to_soup(cookie);
    const Cookie back = from_soup(soup.get());
    ASSERT_TRUE(back.expires);
    EXPECT_GE(*back.expires, floor<seconds>(before) + hours(1));
    EXPECT_LE(*back.expires, system_clock::now() + hours(1));
    EXPECT_FALSE(back.host_only);
}

// The same "set-cookie" line read by the program and by the engine's own reader, from the same
// host: both keep the cookie for the same hosts, or both drop it.
TEST(EngineCookie, TheProgramAndTheEngineReadTheScopeAlike) {
    const std::string host = "app.karvo.test";
    GUri* origin = g_uri_parse(("https://" + host + "/").c_str(), G_URI_FLAGS_NONE, nullptr);
    ASSERT_NE(origin, nullptr);
    for (const std::string domain :
         {"", "karvo.test", ".karvo.test", "app.karvo.test", "api.karvo.test", "eu.app.karvo.test", "arvo.test",
          "example.org", "co.uk", "app.karvo.test:8443", "..karvo.test"}) {
        const std::string line = "sid=abc" + (domain.empty() ? "" : "; Domain=" + domain);
        SCOPED_TRACE(line);
        const auto ours = api::parse_set_cookie(line, host);
        SoupCookiePtr engine(soup_cookie_parse(line.c_str(), origin));
        ASSERT_EQ(ours.has_value(), engine != nullptr);
        if (!ours) continue;
        const Cookie theirs = from_soup(engine.get());
        EXPECT_EQ(ours->domain, theirs.domain);
        EXPECT_EQ(ours->host_only, theirs.host_only);
        const SoupCookiePtr back = to_soup(*ours);
        EXPECT_STREQ(soup_cookie_get_domain(back.get()), soup_cookie_get_domain(engine.get()));
    }
    g_uri_unref(origin);
}

}  // namespace
}  // namespace karvo::shell::gtk
