#include "api/client.hpp"

#include "api/http_client.hpp"

namespace karvo::api {

Result<ApiClient> ApiClient::create(const ClientSettings& settings) {
    auto http = HttpClient::create(settings);
    if (!http) return fail(http.error());
    return ApiClient{settings.base, std::move(*http)};
}

}  // namespace karvo::api
