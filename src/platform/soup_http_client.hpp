#pragma once

// The service client's HTTP stack on this platform: libsoup 3, the web engine's own. The program
// so carries one TLS stack (GnuTLS, through glib-networking) and follows one set of proxy
// settings (the desktop's and the environment's, as GIO resolves them) for its pages and its
// service calls alike.

#include <memory>

#include "api/http_client.hpp"

namespace karvo::platform {

// One session for the whole run, driven by a thread of its own; calls from any thread wait for
// their answer there. Fails when the extra CA is not a PEM certificate.
Result<std::shared_ptr<api::HttpClient>> connect_soup_http(const api::ClientSettings& settings);

}  // namespace karvo::platform
