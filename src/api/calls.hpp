#pragma once

// The service calls: one generic call and the four requests built on it, with the typed outcomes
// of sign-in and verification. Every operation blocks its caller until it is done; run them on a
// task of the runtime, never on the UI thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/client.hpp"
#include "api/set_cookie.hpp"

namespace karvo::api {

// Any answer of the service, whatever its status.
struct ApiResponse {
    std::uint16_t status = 0;
    nlohmann::json body;                 // null when the body is empty or not JSON
    std::vector<SessionCookie> cookies;  // one per usable "set-cookie" line, in header order

    friend bool operator==(const ApiResponse&, const ApiResponse&) = default;
};

struct Unreachable {
    friend bool operator==(const Unreachable&, const Unreachable&) = default;
};
struct SignedIn {
    std::vector<SessionCookie> cookies;
    friend bool operator==(const SignedIn&, const SignedIn&) = default;
};
struct MfaRequired {
    std::string token;
    nlohmann::json methods;  // always an array
    friend bool operator==(const MfaRequired&, const MfaRequired&) = default;
};
// Who worded a refusal: the service, whose text is shown as it came, or the program, whose text
// (English, a key of the program's text catalogue) is shown in the user's language.
enum class Wording { Service, Program };
struct Rejected {
    std::string message;
    Wording wording = Wording::Service;
    friend bool operator==(const Rejected&, const Rejected&) = default;
};
using SignInOutcome = std::variant<Unreachable, SignedIn, MfaRequired, Rejected>;

// The generic call: GET, or POST with `body` as compact JSON, to base + "/api" + path. The cookie
// header is sent when given and not empty. The error is a transport failure: no complete answer
// (connection, TLS, timeout, a body cut off or beyond 1 MiB) or a request that could not be sent.
Result<ApiResponse> call(const ApiClient& client, std::string_view path, const std::optional<nlohmann::json>& body,
                         std::optional<std::string_view> cookie_header);

// The sign-in configuration: GET "/auth/config", answered unchanged.
Result<ApiResponse> auth_config(const ApiClient& client);

SignInOutcome sign_in(const ApiClient& client, std::string_view email, std::string_view password);

// `kind` "recovery" verifies a recovery code; anything else an authenticator code. Never MfaRequired.
SignInOutcome verify_mfa(const ApiClient& client, std::string_view kind, std::string_view token, std::string_view code);

// The account's start path ("/orgs/<id>" or "/"), or nothing when the service cannot be reached or
// answers with a status other than 200.
std::optional<std::string> me(const ApiClient& client, std::string_view cookie_header);

// The text at "/error/message" when it is a string (even an empty one), else `fallback`.
std::string error_message(const nlohmann::json& body, std::string_view fallback);

}  // namespace karvo::api
