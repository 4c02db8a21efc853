#pragma once

// The HTTP client behind ApiClient, as the service calls need it: HTTPS only, TLS verification
// against the system roots (plus the development CA for the service host, when one is
// configured), no redirects, no cookie engine, the system's proxy settings and one total timeout
// per request. The platform implements it; the service calls in calls.hpp are its only users.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "api/client.hpp"

namespace karvo::api {

// The largest answer body a call reads. The service's answers are a few kilobytes; a broken or
// hostile service (or a proxy in between) could otherwise stream until the process is killed.
inline constexpr std::size_t max_answer_body = std::size_t{1} << 20;

struct HttpRequest {
    std::string url;
    std::optional<std::string> body;   // sent with POST when present; GET otherwise
    std::vector<std::string> headers;  // "name: value", replacing the client's own of that name
};

struct HttpAnswer {
    long status = 0;
    std::vector<std::string> set_cookie;  // values of the final answer's "set-cookie" lines, in order
    std::string body;
};

class HttpClient {
public:
    virtual ~HttpClient() = default;

    // Blocks until the whole answer has arrived, or fails: no connection, TLS, timeout, a body cut
    // off or larger than max_answer_body (nothing of it is kept), an address that is not https,
    // or a header line that would not be one header line on the wire (nothing is sent then).
    // Safe to call from several threads at once.
    virtual Result<HttpAnswer> perform(const HttpRequest& request) const = 0;
    // For the end of the run: the calls under way fail at once, and so does every later one, so
    // that no task waits for a service that is slow to answer.
    virtual void stop() = 0;
};

// Whether `value` can be sent as a header value as it stands: no control character other than tab
// (a CR or LF would end the header line and start another one).
bool is_valid_header_value(std::string_view value);

}  // namespace karvo::api
