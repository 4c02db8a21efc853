#include "shell/gtk/builtin_scheme.hpp"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <initializer_list>
#include <memory>
#include <utility>

#include "base/builtin_origin.hpp"
#include "shell/gtk/glib.hpp"

namespace karvo::shell::gtk {
namespace {

struct BuiltinFiles {
    AssetLookup assets;
    std::string content_security_policy;
    std::shared_ptr<CallRoute> calls;
};

// Finishes the request with one response: its type, and a ban on sniffing, always; the other
// headers as given.
void respond(WebKitURISchemeRequest* request, unsigned status, const char* reason, std::string_view content_type,
             std::string_view bytes, std::initializer_list<std::pair<const char*, const char*>> more_headers) {
    auto data = std::unique_ptr<GBytes, decltype(&g_bytes_unref)>(g_bytes_new(bytes.data(), bytes.size()),
                                                                  &g_bytes_unref);
    auto stream = adopt(g_memory_input_stream_new_from_bytes(data.get()));
    auto response = adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(bytes.size())));
    webkit_uri_scheme_response_set_status(response.get(), status, reason);
    const std::string type(content_type);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Headers given to the response replace the content type set on it, so it goes in here.
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    for (const auto& [name, value] : more_headers) soup_message_headers_append(headers, name, value);
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
    const auto* files = static_cast<const BuiltinFiles*>(data);
    const auto url = Url::parse(webkit_uri_scheme_request_get_uri(request));
    // The path without query or fragment, which the address would carry.
    const char* path = webkit_uri_scheme_request_get_path(request);
    const bool builtin = url && is_builtin_origin(*url) && path;
    if (builtin && path == CallRoute::call_path && files->calls->take) {
        files->calls->take(request);
        return;
    }
    const auto asset = builtin && files->assets ? files->assets(path) : std::nullopt;
    if (!asset) {
        respond(request, 404, "Not Found", "text/plain", std::string("Not found: ") + (path ? path : ""), {});
    } else if (asset->content_type == "text/html" && !files->content_security_policy.empty()) {
        respond(request, 200, "OK", asset->content_type, asset->bytes,
                {{"Content-Security-Policy", files->content_security_policy.c_str()}});
    } else {
        respond(request, 200, "OK", asset->content_type, asset->bytes, {});
    }
}

}  // namespace

void answer_request(WebKitURISchemeRequest* request, unsigned status, const char* reason,
                    std::string_view content_type, std::string_view bytes) {
    respond(request, status, reason, content_type, bytes, {{"Cache-Control", "no-store"}});
}

void register_builtin_scheme(WebKitWebContext* context, AssetLookup assets, std::string content_security_policy,
                             std::shared_ptr<CallRoute> calls) {
    const std::string scheme(builtin_scheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), &serve,
                                           new BuiltinFiles{std::move(assets), std::move(content_security_policy),
                                                            std::move(calls)},
                                           [](gpointer files) { delete static_cast<BuiltinFiles*>(files); });
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                          scheme.c_str());
}

}  // namespace karvo::shell::gtk
