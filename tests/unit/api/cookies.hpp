#pragma once

// Cookies in the service-client tests: how GoogleTest shows one, and the record the reader makes
// for a plain "name=value" line.

#include <ostream>
#include <string>

#include "api/set_cookie.hpp"

namespace karvo {
// Beside Cookie, where GoogleTest looks for it.
inline void PrintTo(const Cookie& c, std::ostream* os) {
    *os << "{" << c.name << "=" << c.value << " domain=" << c.domain << " path=" << c.path << "}";
}
}  // namespace karvo

namespace karvo::api::testing {

// A cookie as the reader makes it for a line without Domain and Path from `host` (the loopback
// test server's unless told).
inline SessionCookie plain_cookie(std::string name, std::string value, std::string path = "/",
                                  std::string host = "127.0.0.1") {
    SessionCookie cookie;
    cookie.name = std::move(name);
    cookie.value = std::move(value);
    cookie.domain = std::move(host);
    cookie.path = std::move(path);
    return cookie;
}

}  // namespace karvo::api::testing
