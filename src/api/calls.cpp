/*
 * Turns requests to the service into typed outcomes. The endpoint functions all go through `call`,
 * which builds the request, runs it on the client's HTTP object and hands back status, cookies and
 * JSON. A transport failure is an error from `call`, while an answer of any status is a normal
 * result, so each caller decides what a status means before it reads the body. Body lookups check
 * presence and type first, so an unexpected shape leads to a fallback and not to an exception.
 */
#include "api/calls.hpp"

#include <algorithm>

#include "api/http_client.hpp"
#include "base/text.hpp"
#include "base/url.hpp"

namespace karvo::api {
namespace {

using nlohmann::json;

// The JSON parser refuses invalid UTF-8 outright; a body with one broken character is read with
// a replacement character instead, as a browser would read it.
json parse_body(std::string_view bytes) {
    // With exceptions off, a failed parse gives a discarded value; it is turned into null so that
    // later lookups simply find nothing.
    json body = json::parse(decode_utf8_lossy(bytes), nullptr, /*allow_exceptions=*/false);
    return body.is_discarded() ? json() : body;
}

const json* find(const json& body, const json::json_pointer& pointer) {
    // `contains` is asked first because `at` throws when nothing is there. The result points into
    // `body` and lives no longer than it.
    return body.contains(pointer) ? &body.at(pointer) : nullptr;
}

// The service's text at "/error/message" when it gave one, else the program's own.
Rejected refusal(const json& body, std::string_view fallback) {
    static const json::json_pointer message("/error/message");
    const json* found = find(body, message);
    if (found != nullptr && found->is_string()) return Rejected{found->get<std::string>(), Wording::Service};
    return Rejected{std::string(fallback), Wording::Program};
}

// The id becomes part of a path, so characters with a meaning there must not pass: "a1-b" is
// accepted, "", "a/b" and "a?b" are not.
bool is_org_id(const std::string& id) {
    return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
}

}  // namespace

Result<ApiResponse> call(const ApiClient& client, std::string_view path, const std::optional<json>& body,
                         std::optional<std::string_view> cookie_header) {
    if (!client.http) return fail("the service client was not created");

    HttpRequest request;
    request.url = client.base + "/api" + std::string(path);
    request.headers.emplace_back("Accept: application/json");
    if (body) {
        // Invalid UTF-8 in a string is replaced rather than thrown: nothing throws out of a call.
        request.body = body->dump(-1, ' ', false, json::error_handler_t::replace);
        request.headers.emplace_back("Content-Type: application/json");
    }
    if (cookie_header && !cookie_header->empty()) {
        // Checked before `perform`, so a refused value means that no request is made.
        if (!is_valid_header_value(*cookie_header)) {
            return fail("the cookie header holds a character a header cannot carry");
        }
        request.headers.push_back("Cookie: " + std::string(*cookie_header));
    }

    auto answer = client.http->perform(request);
    if (!answer) return fail(answer.error());

    ApiResponse response;
    response.status = static_cast<std::uint16_t>(answer->status);
    const auto base = Url::parse(client.base);
    // If the base address does not parse, the host stays empty and `parse_set_cookie` rejects each
    // line, so the answer carries no cookies.
    const std::string host = base ? base->host() : std::string();
    for (const std::string& line : answer->set_cookie) {
        if (auto cookie = parse_set_cookie(line, host)) response.cookies.push_back(std::move(*cookie));
    }
    response.body = parse_body(answer->body);
    return response;
}

Result<ApiResponse> auth_config(const ApiClient& client) {
    return call(client, "/auth/config", std::nullopt, std::nullopt);
}

SignInOutcome sign_in(const ApiClient& client, std::string_view email, std::string_view password) {
    const json body = {{"email", std::string(email)}, {"password", std::string(password)}};
    auto response = call(client, "/auth/login", body, std::nullopt);
    if (!response) return Unreachable{};
    // 429 is tested before the general case only to get its own fallback text; a message from the
    // service wins in both.
    if (response->status == 429) return refusal(response->body, "Too many attempts");
    if (response->status != 200) return refusal(response->body, "Sign-in failed");

    const json& answer = response->body;
    const auto member = [&answer](const char* name) -> const json* {
        const auto found = answer.find(name);  // end() for anything but an object
        return found == answer.end() ? nullptr : &*found;
    };
    const json* required = member("mfaRequired");
    const json* token = member("mfaToken");
    // The type tests must come before the `get` calls, which throw on a value of another type.
    if (required && required->is_boolean() && required->get<bool>() && token && token->is_string()) {
        const json* methods = member("methods");
        return MfaRequired{token->get<std::string>(), methods && methods->is_array() ? *methods : json::array()};
    }
    return SignedIn{std::move(response->cookies)};
}

SignInOutcome verify_mfa(const ApiClient& client, std::string_view kind, std::string_view token,
                         std::string_view code) {
    // `kind` itself never enters the path: "recovery" gives "/auth/mfa/recovery/verify", and any
    // other word, such as "sms", gives "/auth/mfa/totp/verify".
    const std::string path = std::string("/auth/mfa/") + (kind == "recovery" ? "recovery" : "totp") + "/verify";
    const json body = {{"code", std::string(code)}, {"mfaToken", std::string(token)}};
    auto response = call(client, path, body, std::nullopt);
    if (!response) return Unreachable{};
    if (response->status == 200) return SignedIn{std::move(response->cookies)};
    return refusal(response->body, "Invalid code");
}

std::optional<std::string> me(const ApiClient& client, std::string_view cookie_header) {
    const auto response = call(client, "/me", std::nullopt, cookie_header);
    if (!response || response->status != 200) return std::nullopt;
    static const json::json_pointer first_org_id("/organizations/0/id");
    const json* id = find(response->body, first_org_id);
    if (id != nullptr && id->is_string() && is_org_id(id->get_ref<const std::string&>())) {
        return "/orgs/" + id->get<std::string>();
    }
    // The service did accept the cookies, so an empty organization list or an unusable id must not
    // look like the empty result of a failed lookup.
    return "/";
}

std::string error_message(const json& body, std::string_view fallback) { return refusal(body, fallback).message; }

}  // namespace karvo::api
