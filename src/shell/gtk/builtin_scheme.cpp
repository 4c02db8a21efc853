/*
 * Answers page requests under the built-in scheme from files held in memory. Registration gives
 * the web context a heap object with the lookup and the content policy. For each request the
 * context calls back with that object: the address is checked, the file looked up, and a response
 * built from its bytes, a status and headers. A request that yields no file takes the same path
 * with a short text and a 404.
 */
#include "shell/gtk/builtin_scheme.hpp"

#include <libsoup/soup.h>
#include <memory>
#include <webkit2/webkit2.h>

#include "base/builtin_origin.hpp"
#include "shell/gtk/glib.hpp"

namespace karvo::shell::gtk {
namespace {

struct BuiltinFiles {
    AssetLookup assets;
    std::string content_security_policy;
};

void serve(WebKitURISchemeRequest* request, gpointer data) {
    const auto* files = static_cast<const BuiltinFiles*>(data);
    const auto url = Url::parse(webkit_uri_scheme_request_get_uri(request));
    // The path without query or fragment, which the address would carry.
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<Asset> asset;
    // The tests run in this order for a reason: a null path must not become a string_view, and
    // calling an empty std::function throws. If one fails, asset stays empty and the 404 below is
    // served.
    if (url && is_builtin_origin(*url) && path && files->assets) asset = files->assets(path);
    const bool found = asset.has_value();
    if (!found) asset = Asset{"text/plain", std::string("Not found: ") + (path ? path : "")};

    // g_bytes_new copies the data and the stream takes its own reference, so the engine can go on
    // reading after asset and bytes are gone at the end of this call.
    auto bytes = std::unique_ptr<GBytes, decltype(&g_bytes_unref)>(
        g_bytes_new(asset->bytes.data(), asset->bytes.size()), &g_bytes_unref);
    auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    auto response = adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(asset->bytes.size())));
    webkit_uri_scheme_response_set_status(response.get(), found ? 200 : 404, found ? "OK" : "Not Found");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Headers given to the response replace the content type set on it, so it goes in here.
    soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    if (found && asset->content_type == "text/html" && !files->content_security_policy.empty()) {
        soup_message_headers_append(headers, "Content-Security-Policy", files->content_security_policy.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_response_set_content_type(response.get(), asset->content_type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_builtin_scheme(WebKitWebContext* context, AssetLookup assets, std::string content_security_policy) {
    const std::string scheme(builtin_scheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), &serve,
                                           new BuiltinFiles{std::move(assets), std::move(content_security_policy)},
                                           [](gpointer files) { delete static_cast<BuiltinFiles*>(files); });
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                          scheme.c_str());
}

}  // namespace karvo::shell::gtk
