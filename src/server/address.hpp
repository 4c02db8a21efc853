#pragma once

#include <string_view>

#include "shell/url.hpp"

namespace karvo::server {

// True when the address's serialised origin is exactly the service origin `server`. Opaque
// origins ("about:", "data:", "mailto:", "file:") serialise as "null" and never match.
bool is_service_origin(const Url& address, std::string_view server);

}  // namespace karvo::server
