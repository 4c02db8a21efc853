#pragma once

// The built-in origin: the pages the program serves itself ("app://localhost/login.html"). The
// engine will not let a program serve "https" itself, so the shell serves these under a scheme
// of its own and registers it as secure. The address rules and the shell both ask
// `is_builtin_origin`, so the two can never disagree on what counts as a built-in page.

#include <string>
#include <string_view>

#include "base/url.hpp"

namespace karvo {

inline constexpr std::string_view builtin_scheme = "app";
inline constexpr std::string_view builtin_host = "localhost";

// "app://localhost"
inline std::string builtin_origin() { return std::string(builtin_scheme) + "://" + std::string(builtin_host); }

// True when the address has the built-in scheme and host and no port.
inline bool is_builtin_origin(const Url& address) {
    return address.scheme() == builtin_scheme && address.host() == builtin_host && !address.port();
}

}  // namespace karvo
