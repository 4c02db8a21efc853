#pragma once

// The built-in pages, served by the web context under the built-in scheme ("app://localhost/").

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace karvo::shell::gtk {

// A built-in file as served: its content type and bytes.
struct Asset {
    std::string content_type;
    std::string bytes;
};

// Looks up a built-in file by its path under the built-in origin ("/login.html").
using AssetLookup = std::function<std::optional<Asset>(std::string_view path)>;

// Where the built-in pages' calls to the program go: requests for `call_path` are handed to
// `take`, which answers each one, now or later. Empty while nothing takes calls; such requests
// then get the 404 of any unknown path. Used on the UI thread only.
struct CallRoute {
    static constexpr std::string_view call_path = "/.call";
    std::function<void(WebKitURISchemeRequest*)> take;
};

// Registers the scheme with the context and marks it secure. Requests for other hosts, a port or
// an unknown path get a 404. Every response says its type and forbids sniffing; HTML pages carry
// the content policy. The context owns what it serves: it may outlive the shell while its last
// pages wind down, and a request arriving then must not reach the shell; the shell empties
// `calls` before it goes.
void register_builtin_scheme(WebKitWebContext* context, AssetLookup assets, std::string content_security_policy,
                             std::shared_ptr<CallRoute> calls);

// Answers a request of the scheme with `bytes` as `content_type`, never cached.
void answer_request(WebKitURISchemeRequest* request, unsigned status, const char* reason,
                    std::string_view content_type, std::string_view bytes);

}  // namespace karvo::shell::gtk
