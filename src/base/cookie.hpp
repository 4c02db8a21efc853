#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace karvo {

enum class SameSite { Strict, Lax, None };

// One cookie with every attribute of the "set-cookie" syntax (RFC 6265 and its SameSite and
// Partitioned extensions). Domain and path are always filled in, so the record can be handed
// to a web view's cookie store as it is.
struct Cookie {
    std::string name;
    std::string value;
    std::string domain;  // lower case, without a leading "."
    // RFC 6265's host-only flag: the cookie goes to `domain` alone. Without it (a Domain attribute
    // the host accepted) it also goes to every subdomain of `domain`.
    bool host_only = true;
    std::string path = "/";
    std::optional<std::chrono::system_clock::time_point> expires;
    std::optional<std::chrono::seconds> max_age;
    std::optional<bool> secure;
    std::optional<bool> http_only;
    std::optional<SameSite> same_site;
    std::optional<bool> partitioned;

    friend bool operator==(const Cookie&, const Cookie&) = default;
};

}  // namespace karvo
