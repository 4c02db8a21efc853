/*
 * Pairs the service address with the HTTP client that `connect` makes, passing on the connector's
 * reason when it fails.
 */
#include "api/client.hpp"

#include "api/http_client.hpp"

namespace karvo::api {

Result<ApiClient> ApiClient::create(const ClientSettings& settings, const HttpConnector& connect) {
    if (!connect) return fail("no HTTP client for this platform");
    auto http = connect(settings);
    if (!http) return fail(http.error());
    return ApiClient{settings.base, std::move(*http)};
}

}  // namespace karvo::api
