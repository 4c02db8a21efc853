#pragma once

// The built-in pages, served by the web context under the built-in scheme ("app://localhost/").

#include <functional>
#include <optional>
#include <string>
#include <string_view>

typedef struct _WebKitWebContext WebKitWebContext;

namespace karvo::shell::gtk {

// A built-in file as served: its content type and bytes.
struct Asset {
    std::string content_type;
    std::string bytes;
};

// Looks up a built-in file by its path under the built-in origin ("/login.html").
using AssetLookup = std::function<std::optional<Asset>(std::string_view path)>;

// Registers the scheme with the context and marks it secure. Requests for other hosts, a port or
// an unknown path get a 404. Every response says its type and forbids sniffing; HTML pages carry
// the content policy. The context owns what it serves: it may outlive the shell while its last
// pages wind down, and a request arriving then must not reach the shell.
void register_builtin_scheme(WebKitWebContext* context, AssetLookup assets, std::string content_security_policy);

}  // namespace karvo::shell::gtk
