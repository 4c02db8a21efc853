#pragma once

// The HTTP client behind ApiClient: libcurl, with TLS verification against the system roots (plus
// the development CA when one is configured), HTTP/1.1, no redirects, no cookie engine and one total
// timeout per request. Internal to src/api: the service calls in calls.hpp are its only users.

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
    std::vector<std::string> headers;  // "name: value", replacing libcurl's own of that name
};

struct HttpAnswer {
    long status = 0;
    std::vector<std::string> set_cookie;  // values of the final answer's "set-cookie" lines, in order
    std::string body;
};

class HttpClient {
public:
    static Result<std::shared_ptr<HttpClient>> create(const ClientSettings& settings);
    ~HttpClient();

    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Blocks until the whole answer has arrived, or fails: no connection, TLS, timeout, a body cut
    // off or larger than max_answer_body (nothing of it is kept), or a header line that would not
    // be one header line on the wire (nothing is sent then).
    // Safe to call from several threads at once.
    Result<HttpAnswer> perform(const HttpRequest& request) const;

private:
    struct State;
    explicit HttpClient(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

// Whether `value` can be sent as a header value as it stands: no control character other than tab
// (a CR or LF would end the header line and start another one).
bool is_valid_header_value(std::string_view value);

}  // namespace karvo::api
