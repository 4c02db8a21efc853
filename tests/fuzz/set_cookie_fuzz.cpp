// libFuzzer target for the set-cookie reader: no input may crash it, and every cookie it accepts
// must hold the promises the web view relies on.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "api/set_cookie.hpp"

namespace {

bool plain_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
}

bool trimmed(std::string_view s) {
    return s.empty() || (s.front() != ' ' && s.front() != '\t' && s.back() != ' ' && s.back() != '\t');
}

void check(bool promise) {
    if (!promise) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);

    constexpr std::string_view host = "app.karvo.test";
    if (const auto cookie = karvo::api::parse_set_cookie(line, host)) {
        check(plain_ascii(line));
        check(!cookie->name.empty() && trimmed(cookie->name) && trimmed(cookie->value));
        check(cookie->name.find_first_of(";=") == std::string::npos);
        check(cookie->value.find(';') == std::string::npos);
        check(!cookie->domain.empty());
        // Only the host itself, or a parent domain below the public suffix, with its subdomains.
        if (cookie->host_only) {
            check(cookie->domain == host);
        } else {
            check(cookie->domain == host || cookie->domain == "karvo.test");
        }
        check(cookie->path.starts_with('/'));
        check(!cookie->max_age || (cookie->max_age->count() >= 0 && *cookie->max_age <= std::chrono::days(400)));
    }
    (void)karvo::api::parse_cookie_date(line);
    return 0;
}
