#include "api/set_cookie.hpp"

#include <libpsl.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "base/text.hpp"

namespace karvo::api {
namespace {

using namespace std::chrono;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Tab and the visible ASCII characters, space included.
bool is_plain_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
}

// --- cookie-date (RFC 6265 section 5.1.1) ---

bool is_date_delimiter(unsigned char c) {
    return c == 0x09 || (c >= 0x20 && c <= 0x2f) || (c >= 0x3b && c <= 0x40) || (c >= 0x5b && c <= 0x60) ||
           (c >= 0x7b && c <= 0x7e);
}

// Reads min..max digits from the front of `s`; nothing when there are fewer or more.
std::optional<int> take_digits(std::string_view& s, std::size_t min, std::size_t max) {
    std::size_t n = 0;
    while (n < s.size() && is_digit(s[n])) ++n;
    if (n < min || n > max) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < n; ++i) value = value * 10 + (s[i] - '0');
    s.remove_prefix(n);
    return value;
}

// `n*mDIGIT ( non-digit *OCTET )`: the token's leading digits, whatever follows a non-digit.
std::optional<int> leading_number(std::string_view token, std::size_t min, std::size_t max) {
    return take_digits(token, min, max);
}

struct TimeOfDay {
    int hour, minute, second;
};

std::optional<TimeOfDay> hms_time(std::string_view token) {
    const auto hour = take_digits(token, 1, 2);
    if (!hour || !token.starts_with(':')) return std::nullopt;
    token.remove_prefix(1);
    const auto minute = take_digits(token, 1, 2);
    if (!minute || !token.starts_with(':')) return std::nullopt;
    token.remove_prefix(1);
    const auto second = take_digits(token, 1, 2);
    if (!second) return std::nullopt;
    return TimeOfDay{*hour, *minute, *second};
}

std::optional<unsigned> month_of(std::string_view token) {
    static constexpr std::array<std::string_view, 12> names = {"jan", "feb", "mar", "apr", "may", "jun",
                                                               "jul", "aug", "sep", "oct", "nov", "dec"};
    if (token.size() < 3) return std::nullopt;
    for (unsigned i = 0; i < names.size(); ++i) {
        if (ascii_iequals(token.substr(0, 3), names[i])) return i + 1;
    }
    return std::nullopt;
}

system_clock::time_point clamped_time_point(std::int64_t seconds_since_epoch) {
    constexpr auto lowest = duration_cast<seconds>(system_clock::duration::min()).count() + 1;
    constexpr auto highest = duration_cast<seconds>(system_clock::duration::max()).count() - 1;
    const auto s = std::clamp<std::int64_t>(seconds_since_epoch, lowest, highest);
    return system_clock::time_point(duration_cast<system_clock::duration>(seconds(s)));
}

// --- Max-Age (RFC 6265 section 5.2.2) ---

// RFC 6265bis caps a cookie's lifetime at 400 days, as the web engines do; capping here also keeps
// the value safe to add to the current time.
constexpr seconds max_age_cap = days(400);

std::optional<seconds> parse_max_age(std::string_view value) {
    const bool negative = value.starts_with('-');
    const std::string_view digits = negative ? value.substr(1) : value;
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), is_digit)) return std::nullopt;
    if (negative) return seconds(0);  // zero or less: expire at once
    std::int64_t total = 0;
    for (char c : digits) {
        total = total * 10 + (c - '0');
        if (total >= max_age_cap.count()) return max_age_cap;
    }
    return seconds(total);
}

// --- Domain (RFC 6265 sections 5.1.3 and 5.3) ---

// An IPv6 literal, or a name whose last label is a number, which the URL standard reads as IPv4.
bool is_ip_address(std::string_view host) {
    if (host.starts_with('[') || host.find(':') != std::string_view::npos) return true;
    const auto dot = host.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
    return !last.empty() && std::all_of(last.begin(), last.end(), is_digit);
}

bool domain_matches(std::string_view host, std::string_view domain) {
    if (host == domain) return true;
    return !is_ip_address(host) && host.size() > domain.size() && host.ends_with(domain) &&
           host[host.size() - domain.size() - 1] == '.';
}

struct PslFree {
    void operator()(psl_ctx_t* psl) const { psl_free(psl); }
};

// The list the web engine reads too: the newer of libpsl's built-in one and the system's copy.
// A single label that the list does not name counts as a public suffix (the list's implicit "*"
// rule), so "localhost" is one; without any list every domain is one.
bool is_public_suffix(const std::string& domain) {
    static const std::unique_ptr<psl_ctx_t, PslFree> latest(psl_latest(nullptr));
    const psl_ctx_t* psl = latest ? latest.get() : psl_builtin();
    return psl == nullptr || psl_is_public_suffix2(psl, domain.c_str(), PSL_TYPE_ANY) != 0;
}

struct Scope {
    std::string domain;
    bool host_only;
};

// Steps 4 to 6 of RFC 6265 section 5.3 for a cookie received from `host`, given the last Domain
// attribute (lower case, one leading "." removed; empty when there is none). Nothing when the
// cookie must be ignored.
std::optional<Scope> cookie_scope(std::string_view host, const std::string& domain) {
    if (domain.empty()) return Scope{std::string(host), true};
    if (is_public_suffix(domain)) {
        if (domain == host) return Scope{std::string(host), true};
        return std::nullopt;
    }
    if (!domain_matches(host, domain)) return std::nullopt;
    // An address has no subdomains: browsers keep such a cookie for the address alone.
    if (is_ip_address(host)) return Scope{std::string(host), true};
    return Scope{domain, false};
}

std::optional<SameSite> parse_same_site(std::string_view value) {
    if (ascii_iequals(value, "strict")) return SameSite::Strict;
    if (ascii_iequals(value, "lax")) return SameSite::Lax;
    if (ascii_iequals(value, "none")) return SameSite::None;
    return std::nullopt;
}

}  // namespace

std::optional<system_clock::time_point> parse_cookie_date(std::string_view text) {
    std::optional<TimeOfDay> time;
    std::optional<int> day_of_month;
    std::optional<unsigned> month;
    std::optional<int> year;

    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_date_delimiter(static_cast<unsigned char>(text[i]))) ++i;
        const std::size_t start = i;
        while (i < text.size() && !is_date_delimiter(static_cast<unsigned char>(text[i]))) ++i;
        const std::string_view token = text.substr(start, i - start);
        if (token.empty()) continue;

        if (!time && (time = hms_time(token))) continue;
        if (!day_of_month && (day_of_month = leading_number(token, 1, 2))) continue;
        if (!month && (month = month_of(token))) continue;
        if (!year && (year = leading_number(token, 2, 4))) continue;
    }
    if (!time || !day_of_month || !month || !year) return std::nullopt;

    int y = *year;
    if (y >= 70 && y <= 99) y += 1900;
    else if (y >= 0 && y <= 69) y += 2000;
    if (*day_of_month < 1 || *day_of_month > 31 || y < 1601 || time->hour > 23 || time->minute > 59 ||
        time->second > 59) {
        return std::nullopt;
    }
    const year_month_day date{std::chrono::year(y), std::chrono::month(*month),
                              std::chrono::day(static_cast<unsigned>(*day_of_month))};
    if (!date.ok()) return std::nullopt;  // 31 April, 29 February outside leap years

    const std::int64_t day_count = sys_days(date).time_since_epoch().count();
    return clamped_time_point(day_count * 86'400 + time->hour * 3'600 + time->minute * 60 + time->second);
}

std::optional<SessionCookie> parse_set_cookie(std::string_view line, std::string_view host) {
    if (host.empty() || !is_plain_ascii(line)) return std::nullopt;

    const auto semicolon = line.find(';');
    const std::string_view pair = line.substr(0, semicolon);
    const auto equals = pair.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    const std::string_view name = trim_http_whitespace(pair.substr(0, equals));
    if (name.empty()) return std::nullopt;

    SessionCookie cookie;
    cookie.name = name;
    cookie.value = trim_http_whitespace(pair.substr(equals + 1));

    // The last usable occurrence of an attribute wins (RFC 6265 section 5.3).
    std::string domain;
    std::string_view rest = semicolon == std::string_view::npos ? std::string_view{} : line.substr(semicolon + 1);
    while (!rest.empty()) {
        const auto next = rest.find(';');
        const std::string_view av = rest.substr(0, next);
        rest = next == std::string_view::npos ? std::string_view{} : rest.substr(next + 1);

        const auto eq = av.find('=');
        const std::string_view key = trim_http_whitespace(av.substr(0, eq));
        const std::string_view value =
            eq == std::string_view::npos ? std::string_view{} : trim_http_whitespace(av.substr(eq + 1));

        if (ascii_iequals(key, "expires")) {
            if (auto when = parse_cookie_date(value)) cookie.expires = when;
        } else if (ascii_iequals(key, "max-age")) {
            if (auto age = parse_max_age(value)) cookie.max_age = age;
        } else if (ascii_iequals(key, "domain")) {
            if (value.empty()) continue;
            domain = ascii_lowercase(value.starts_with('.') ? value.substr(1) : value);
        } else if (ascii_iequals(key, "path")) {
            // A path that does not begin with "/" falls back to the default path.
            cookie.path = value.starts_with('/') ? std::string(value) : std::string("/");
        } else if (ascii_iequals(key, "secure")) {
            cookie.secure = true;
        } else if (ascii_iequals(key, "httponly")) {
            cookie.http_only = true;
        } else if (ascii_iequals(key, "samesite")) {
            if (auto same_site = parse_same_site(value)) cookie.same_site = same_site;
        } else if (ascii_iequals(key, "partitioned")) {
            cookie.partitioned = true;
        }
    }
    // "Domain=." leaves an empty domain, which RFC 6265 treats as no Domain at all.
    auto scope = cookie_scope(host, domain);
    if (!scope) return std::nullopt;
    cookie.domain = std::move(scope->domain);
    cookie.host_only = scope->host_only;
    return cookie;
}

std::string cookie_header(const std::vector<SessionCookie>& cookies) {
    std::string header;
    for (const SessionCookie& cookie : cookies) {
        if (!header.empty()) header += "; ";
        header += cookie.name;
        header += '=';
        header += cookie.value;
    }
    return header;
}

}  // namespace karvo::api
