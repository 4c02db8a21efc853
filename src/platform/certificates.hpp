#pragma once

// The development CA, read and applied by one rule for the web views and the service calls alike,
// so that a page and a service call of a development build trust the same certificates.

#include <gio/gio.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/gobject.hpp"

namespace karvo::platform {

// The CAs of a PEM text: each of its CERTIFICATE blocks, in order, each a CA in its own right (a
// file may hold a root and an intermediate, or the CAs of two stand-in services). Text around the
// blocks is ignored. No block, a block cut off or a block that is no certificate fails: a file
// that reads only in part would trust less than it says, silently.
Result<std::vector<GRef<GTlsCertificate>>> read_ca_certificates(std::string_view pem);

// Whether one of the CAs vouches for the certificate `host` presented on `port`: it chains up to
// that CA and is valid in every other respect (the host's name, the dates).
bool vouched_for(GTlsCertificate* certificate, const std::string& host, std::uint16_t port,
                 const std::vector<GRef<GTlsCertificate>>& cas);

}  // namespace karvo::platform
