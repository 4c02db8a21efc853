#include "api/calls.hpp"

#include <algorithm>

#include "api/http_client.hpp"
#include "base/url.hpp"

namespace karvo::api {
namespace {

using nlohmann::json;

bool is_continuation(unsigned char c) { return c >= 0x80 && c <= 0xbf; }

// UTF-8 decoding that replaces each invalid sequence with U+FFFD, one replacement per maximal
// subpart of an ill-formed sequence (the Unicode standard's recommended practice, section 3.9).
std::string decode_utf8_lossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            text.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char second_min = 0x80, second_max = 0xbf;
        if (lead >= 0xc2 && lead <= 0xdf) length = 2;
        else if (lead >= 0xe0 && lead <= 0xef) length = 3;
        else if (lead >= 0xf0 && lead <= 0xf4) length = 4;
        if (lead == 0xe0) second_min = 0xa0;  // no overlong forms
        if (lead == 0xed) second_max = 0x9f;  // no surrogates
        if (lead == 0xf0) second_min = 0x90;  // no overlong forms
        if (lead == 0xf4) second_max = 0x8f;  // nothing above U+10FFFF

        std::size_t valid = length == 0 ? 0 : 1;
        while (valid > 0 && valid < length && i + valid < bytes.size()) {
            const auto c = static_cast<unsigned char>(bytes[i + valid]);
            const bool fits = valid == 1 ? (c >= second_min && c <= second_max) : is_continuation(c);
            if (!fits) break;
            ++valid;
        }
        if (length != 0 && valid == length) {
            text.append(bytes.substr(i, length));
            i += length;
        } else {
            text.append("\xef\xbf\xbd");
            i += std::max<std::size_t>(valid, 1);
        }
    }
    return text;
}

json parse_body(std::string_view bytes) {
    json body = json::parse(decode_utf8_lossy(bytes), nullptr, /*allow_exceptions=*/false);
    return body.is_discarded() ? json() : body;
}

const json* find(const json& body, const json::json_pointer& pointer) {
    return body.contains(pointer) ? &body.at(pointer) : nullptr;
}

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
    if (response->status == 429) return Rejected{error_message(response->body, "Too many attempts")};
    if (response->status != 200) return Rejected{error_message(response->body, "Sign-in failed")};

    const json& answer = response->body;
    const auto member = [&answer](const char* name) -> const json* {
        const auto found = answer.find(name);  // end() for anything but an object
        return found == answer.end() ? nullptr : &*found;
    };
    const json* required = member("mfaRequired");
    const json* token = member("mfaToken");
    if (required && required->is_boolean() && required->get<bool>() && token && token->is_string()) {
        const json* methods = member("methods");
        return MfaRequired{token->get<std::string>(), methods && methods->is_array() ? *methods : json::array()};
    }
    return SignedIn{std::move(response->cookies)};
}

SignInOutcome verify_mfa(const ApiClient& client, std::string_view kind, std::string_view token,
                         std::string_view code) {
    const std::string path = std::string("/auth/mfa/") + (kind == "recovery" ? "recovery" : "totp") + "/verify";
    const json body = {{"code", std::string(code)}, {"mfaToken", std::string(token)}};
    auto response = call(client, path, body, std::nullopt);
    if (!response) return Unreachable{};
    if (response->status == 200) return SignedIn{std::move(response->cookies)};
    return Rejected{error_message(response->body, "Invalid code")};
}

std::optional<std::string> me(const ApiClient& client, std::string_view cookie_header) {
    const auto response = call(client, "/me", std::nullopt, cookie_header);
    if (!response || response->status != 200) return std::nullopt;
    static const json::json_pointer first_org_id("/organizations/0/id");
    const json* id = find(response->body, first_org_id);
    if (id != nullptr && id->is_string() && is_org_id(id->get_ref<const std::string&>())) {
        return "/orgs/" + id->get<std::string>();
    }
    return "/";
}

std::string error_message(const json& body, std::string_view fallback) {
    static const json::json_pointer message("/error/message");
    const json* found = find(body, message);
    return found != nullptr && found->is_string() ? found->get<std::string>() : std::string(fallback);
}

}  // namespace karvo::api
