/*
 * Runs tables of input through parse_set_cookie, parse_cookie_date and cookie_header and compares
 * the results. The reader is tested twice: SetCookieReader compares the whole cookie for one fixed
 * host, while CookieScope varies host and Domain and looks only at where the cookie may go. In
 * these tables an empty optional means that the input must be refused. Dates have tests of their
 * own, so the reader's table needs just one good and one bad Expires.
 */
#include "api/set_cookie.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "cookies.hpp"

namespace karvo::api {
namespace {

using namespace std::chrono;
using Edit = std::function<void(SessionCookie&)>;

constexpr std::string_view service_host = "app.karvo.test";

// Each case states only how its cookie differs from the common one, so a row shows the effect of
// its attributes and nothing else.
struct CookieCase {
    std::string name;
    std::string line;
    std::optional<Edit> expected;  // applied to name "sid", value "abc", the service host and "/"
};

// GoogleTest finds this by the argument's namespace; without it a failing case would be shown as
// raw bytes.
void PrintTo(const CookieCase& c, std::ostream* os) { *os << c.name; }

// The cookie is kept with nothing changed, in contrast to std::nullopt, where the line is dropped.
const Edit as_is = [](SessionCookie&) {};

// The leading colons are needed: inside karvo::api a bare testing:: means the namespace of
// cookies.hpp, not GoogleTest's.
class SetCookieReader : public ::testing::TestWithParam<CookieCase> {};

TEST_P(SetCookieReader, ReadsTheLineByTheRules) {
    const CookieCase& c = GetParam();
    const auto cookie = parse_set_cookie(c.line, service_host);
    if (!c.expected) {
        EXPECT_EQ(cookie, std::nullopt);
        return;
    }
    // Path, flags and host_only stay at SessionCookie's defaults, which therefore have to equal
    // what the reader gives for a line without attributes. Comparing whole cookies also catches an
    // attribute that changes a field it should leave alone.
    SessionCookie expected;
    expected.name = "sid";
    expected.value = "abc";
    expected.domain = service_host;
    (*c.expected)(expected);
    EXPECT_EQ(cookie, expected);
}

// Repeated attributes follow two rules. For Domain and Path the last one counts even if unusable:
// "Path=/app; Path=" ends at the default path, and "Domain=." clears an earlier Domain. For
// Max-Age and SameSite a malformed repeat leaves the earlier value, so 60 survives "12a", an empty
// value and "-". A Max-Age too large for 64 bits must end at the cap of 400 days rather than be
// ignored, and a negative one becomes 0. The name ends at the first equals sign, so "sid=a=b" has
// the value "a=b".
INSTANTIATE_TEST_SUITE_P(
    Lines, SetCookieReader,
    ::testing::Values(
        CookieCase{"name_and_value_only", "sid=abc", as_is},
        CookieCase{"path_and_http_only_without_domain", "sid=abc; Path=/app; HttpOnly",
                   [](auto& c) {
                       c.path = "/app";
                       c.http_only = true;
                   }},
        CookieCase{"white_space_trimmed", " \tsid \t= abc \t;  Secure  ", [](auto& c) { c.secure = true; }},
        CookieCase{"quotes_kept", "sid=\"abc\"", [](auto& c) { c.value = "\"abc\""; }},
        CookieCase{"empty_value", "sid=", [](auto& c) { c.value = ""; }},
        CookieCase{"value_holding_equals", "sid=a=b", [](auto& c) { c.value = "a=b"; }},
        CookieCase{"inner_tab_allowed", "sid=a\tb", [](auto& c) { c.value = "a\tb"; }},
        CookieCase{"no_equals", "sid", std::nullopt},
        CookieCase{"equals_only_after_semicolon", "sid; a=b", std::nullopt},
        CookieCase{"empty_name", "=abc", std::nullopt}, CookieCase{"blank_name", " \t=abc", std::nullopt},
        CookieCase{"empty_line", "", std::nullopt}, CookieCase{"non_ascii_in_value", "sid=ab\xc3\xa9", std::nullopt},
        CookieCase{"non_ascii_in_attribute", "sid=abc; Path=/\xc3\xa9", std::nullopt},
        CookieCase{"control_character",
                   "sid=a\x01"
                   "bc",
                   std::nullopt},
        CookieCase{"delete_character", "sid=abc\x7f", std::nullopt},
        CookieCase{"attribute_names_ignore_case", "sid=abc; SECURE; httponly; pArTiTiOnEd",
                   [](auto& c) { c.secure = c.http_only = c.partitioned = true; }},
        CookieCase{"unknown_attribute_ignored", "sid=abc; Priority=High; Foo", as_is},
        CookieCase{"domain_leading_dot_stripped_and_lowered", "sid=abc; Domain=.Karvo.TEST",
                   [](auto& c) {
                       c.domain = "karvo.test";
                       c.host_only = false;
                   }},
        CookieCase{"empty_domain_ignored", "sid=abc; Domain=", as_is},
        CookieCase{"dot_only_domain_means_none", "sid=abc; Domain=karvo.test; Domain=.", as_is},
        CookieCase{"last_domain_wins", "sid=abc; Domain=other.test; Domain=karvo.test",
                   [](auto& c) {
                       // The foreign other.test comes first and is overridden, so it does no harm;
                       // in the next case the order is reversed and the cookie is dropped.
                       c.domain = "karvo.test";
                       c.host_only = false;
                   }},
        CookieCase{"last_domain_wins_even_when_foreign", "sid=abc; Domain=karvo.test; Domain=other.test", std::nullopt},
        CookieCase{"relative_path_falls_back", "sid=abc; Path=app", as_is},
        CookieCase{"empty_path_falls_back", "sid=abc; Path=/app; Path=", as_is},
        CookieCase{"max_age", "sid=abc; Max-Age=3600", [](auto& c) { c.max_age = seconds(3600); }},
        CookieCase{"max_age_negative_expires_at_once", "sid=abc; max-age=-5", [](auto& c) { c.max_age = seconds(0); }},
        CookieCase{"max_age_not_a_number_ignored", "sid=abc; Max-Age=60; Max-Age=12a; Max-Age=; Max-Age=-",
                   [](auto& c) { c.max_age = seconds(60); }},
        CookieCase{"max_age_capped_at_400_days", "sid=abc; Max-Age=99999999999999999999999",
                   [](auto& c) { c.max_age = days(400); }},
        CookieCase{"expires", "sid=abc; Expires=Wed, 21 Oct 2015 07:28:00 GMT",
                   [](auto& c) { c.expires = system_clock::time_point(seconds(1445412480)); }},
        CookieCase{"expires_unparsable_ignored", "sid=abc; expires=soon", as_is},
        CookieCase{"same_site_values", "sid=abc; SameSite=LAX", [](auto& c) { c.same_site = SameSite::Lax; }},
        CookieCase{"same_site_strict", "sid=abc; samesite=strict", [](auto& c) { c.same_site = SameSite::Strict; }},
        CookieCase{"same_site_none", "sid=abc; SameSite=None; Secure",
                   [](auto& c) {
                       c.same_site = SameSite::None;
                       c.secure = true;
                   }},
        CookieCase{"same_site_unknown_ignored", "sid=abc; SameSite=Strict; SameSite=bogus; SameSite",
                   [](auto& c) { c.same_site = SameSite::Strict; }}),
    [](const auto& info) { return info.param.name; });

// The same line is accepted in the first case above, so the empty host alone causes the refusal.
// The parameterized suite runs under the prefix Lines/, which keeps this plain TEST from clashing
// with it.
TEST(SetCookieReader, SkipsEveryLineWithoutAServiceHost) { EXPECT_EQ(parse_set_cookie("sid=abc", ""), std::nullopt); }

// Which hosts a cookie goes to, by RFC 6265 section 5.3: the domain it is kept for, and whether it
// goes there alone (host-only) or to every subdomain as well.
struct Scope {
    std::string domain;
    bool host_only;
};

struct ScopeCase {
    std::string name;
    std::string host;  // the host the answer came from
    std::string domain_attribute;
    std::optional<Scope> scope;  // nothing: the cookie is dropped
};

void PrintTo(const ScopeCase& c, std::ostream* os) { *os << c.name; }

class CookieScope : public ::testing::TestWithParam<ScopeCase> {};

TEST_P(CookieScope, FollowsTheDomainAttribute) {
    const ScopeCase& c = GetParam();
    // An empty domain_attribute yields "Domain=;", which the reader treats as no Domain at all.
    const auto cookie = parse_set_cookie("sid=abc; Domain=" + c.domain_attribute + "; Path=/", c.host);
    if (!c.scope) {
        EXPECT_EQ(cookie, std::nullopt);
        return;
    }
    // Stops the test here, since the lines below dereference the cookie.
    ASSERT_TRUE(cookie.has_value());
    EXPECT_EQ(cookie->domain, c.scope->domain);
    EXPECT_EQ(cookie->host_only, c.scope->host_only);
}

const std::string host = "app.karvo.test";

// A Domain must equal the host or be a parent of it that starts after a dot: "karvo.test" covers
// app.karvo.test, but "arvo.test" starts inside a label and is refused. A public suffix such as
// "co.uk" is refused for hosts below it, yet accepted as host-only when it is the host itself, as
// with github.io; single labels like localhost behave the same way. An IP address matches only
// itself, never by its last parts, and stays host-only. Naming an ordinary host itself still opens
// the cookie to its subdomains.
INSTANTIATE_TEST_SUITE_P(
    Domains, CookieScope,
    ::testing::Values(
        ScopeCase{"none", host, "", Scope{host, true}},
        ScopeCase{"parent", host, "karvo.test", Scope{"karvo.test", false}},
        ScopeCase{"parent_with_leading_dot", host, ".karvo.test", Scope{"karvo.test", false}},
        ScopeCase{"parent_in_upper_case", host, "KARVO.Test", Scope{"karvo.test", false}},
        ScopeCase{"the_host_itself_with_its_subdomains", host, "App.Karvo.Test", Scope{host, false}},
        ScopeCase{"sibling", host, "api.karvo.test", std::nullopt},
        ScopeCase{"subdomain_of_the_host", host, "eu.app.karvo.test", std::nullopt},
        ScopeCase{"suffix_not_on_a_label_boundary", host, "arvo.test", std::nullopt},
        ScopeCase{"unrelated", host, "example.org", std::nullopt},
        ScopeCase{"public_suffix", host, "test", std::nullopt},
        ScopeCase{"public_suffix_with_leading_dot", host, ".test", std::nullopt},
        ScopeCase{"listed_public_suffix", "app.karvo.co.uk", "co.uk", std::nullopt},
        ScopeCase{"with_a_port", host, "app.karvo.test:8443", std::nullopt},
        ScopeCase{"quoted", host, "\"karvo.test\"", std::nullopt},
        ScopeCase{"two_leading_dots", host, "..karvo.test", std::nullopt},
        ScopeCase{"trailing_dot", host, "karvo.test.", std::nullopt},
        ScopeCase{"inner_space", host, "kar vo.test", std::nullopt},
        ScopeCase{"an_address_for_a_named_host", host, "127.0.0.1", std::nullopt},
        ScopeCase{"the_address_itself", "127.0.0.1", "127.0.0.1", Scope{"127.0.0.1", true}},
        ScopeCase{"part_of_an_address", "127.0.0.1", "0.0.1", std::nullopt},
        ScopeCase{"last_part_of_an_address", "127.0.0.1", "1", std::nullopt},
        ScopeCase{"single_label_host_itself", "localhost", "localhost", Scope{"localhost", true}},
        ScopeCase{"single_label_host_with_leading_dot", "localhost", ".localhost", Scope{"localhost", true}},
        ScopeCase{"single_label_parent", "app.localhost", "localhost", std::nullopt},
        ScopeCase{"parent_under_a_single_label", "app.karvo.localhost", "karvo.localhost",
                  Scope{"karvo.localhost", false}},
        ScopeCase{"listed_public_suffix_that_is_the_host", "github.io", "github.io", Scope{"github.io", true}}),
    [](const auto& info) { return info.param.name; });

// Lines of the public cookie-parsing test suite whose Domain does not cover the host they came
// from ("home.example.org"): RFC 6265 ignores every one of them.
TEST(CookieScope, IgnoresEveryDomainThatDoesNotCoverTheHost) {
    // Several lines differ from the host by one detail only, such as a port, quotes or a trailing
    // dot, which must not be trimmed away to make a match. The last line names the host first and
    // a sibling second, and is dropped because the last Domain wins.
    const std::string lines[] = {
        "foo=bar; domain=home.example.org:8888",
        "foo=bar; domain=.home.example.org:8888",
        "foo=bar; domain=\"home.example.org\"",
        "foo=bar; domain=..home.example.org",
        "foo=bar; domain=...home.example.org",
        "foo=bar; domain=home.example.org.",
        "foo=bar; domain=.home.example.org.",
        "foo=bar; domain=ome.example.org",
        "foo=bar; domain=bar.example.org",
        "foo=bar; domain=.bar.example.org",
        "foo=bar; domain=sibling.example.org",
        "foo=bar; domain=sub.home.example.org",
        "foo=bar; domain=example.com",
        "foo=bar; domain=.com",
        "foo=bar; domain=org",
        "foo=bar; domain=.org",
        "foo=bar; domain=.ho me.example.org",
        "foo=bar; domain=home.example.org; domain=baz.example.org",
    };
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        EXPECT_EQ(parse_set_cookie(line, "home.example.org"), std::nullopt);
    }
}

struct DateCase {
    std::string text;
    std::optional<std::int64_t> seconds_since_epoch;
};

// The three layouts of 6 November 1994 and the short form without a weekday must all give the same
// instant. Two-digit years split between 69 and 70: 94 is read as 1994, but 69 as 2069, hence
// 3124224000. Days are checked against the month and leap year, so 29 February passes in 2016 and
// fails in 2015. A missing time or year, hour 24, minute 60 and years before 1601 give nothing.
TEST(CookieDate, ParsesTheFormatsOfRfc6265) {
    const DateCase cases[] = {
        {"Wed, 21 Oct 2015 07:28:00 GMT", 1445412480},
        {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
        {"Sun Nov  6 08:49:37 1994", 784111777},
        {"6 november 1994 8:49:37", 784111777},
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        {"Tue, 01-Jan-69 00:00:00 GMT", 3124224000},
        {"Mon, 29 Feb 2016 00:00:00 GMT", 1456704000},
        {"Wed, 21 Oct 2015", std::nullopt},
        {"21 Oct 07:28:00 GMT", std::nullopt},
        {"31 Apr 2015 00:00:00", std::nullopt},
        {"29 Feb 2015 00:00:00", std::nullopt},
        {"32 Jan 2015 00:00:00", std::nullopt},
        {"1 Jan 1600 00:00:00", std::nullopt},
        {"1 Jan 2015 24:00:00", std::nullopt},
        {"1 Jan 2015 12:60:00", std::nullopt},
        {"1 Jan 2015 123:00:00", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parse_cookie_date(c.text);
        if (!c.seconds_since_epoch) {
            EXPECT_EQ(parsed, std::nullopt);
            continue;
        }
        ASSERT_TRUE(parsed.has_value());
        // The clock's tick differs between standard libraries, so the count is taken in whole
        // seconds.
        EXPECT_EQ(duration_cast<seconds>(parsed->time_since_epoch()).count(), *c.seconds_since_epoch);
    }
}

// A 64-bit nanosecond clock reaches only from about 1677 to 2262, so both dates lie outside it.
// They must end near the matching limit instead of overflowing or being refused. The loose bounds
// of 2200 and 1700 also hold on a clock wide enough to store the dates exactly.
TEST(CookieDate, ClampsDatesBeyondTheClockToItsRange) {
    const auto late = parse_cookie_date("1 Jan 9999 00:00:00");
    const auto early = parse_cookie_date("1 Jan 1601 00:00:00");
    ASSERT_TRUE(late && early);
    EXPECT_GT(*late, sys_days(2200y / 1 / 1));
    EXPECT_LT(*early, sys_days(1700y / 1 / 1));
}

// The header lists the cookies in the order given, without filtering or merging: both cookies
// named "a" go out although their paths differ. Quotes stay part of the value, an empty value
// keeps its equals sign, and no cookies give an empty string.
TEST(CookieHeader, JoinsNamesAndValuesAsStored) {
    const std::pair<std::vector<SessionCookie>, std::string> cases[] = {
        {{}, ""},
        {{testing::plain_cookie("sid", "1")}, "sid=1"},
        {{testing::plain_cookie("a", "1"), testing::plain_cookie("b", "2")}, "a=1; b=2"},
        {{testing::plain_cookie("a", "1"), testing::plain_cookie("a", "2", "/app")}, "a=1; a=2"},
        {{testing::plain_cookie("q", "\"x y\""), testing::plain_cookie("e", "")}, "q=\"x y\"; e="},
    };
    for (const auto& [cookies, expected] : cases) {
        SCOPED_TRACE(expected);
        EXPECT_EQ(cookie_header(cookies), expected);
    }
}

}  // namespace
}  // namespace karvo::api
