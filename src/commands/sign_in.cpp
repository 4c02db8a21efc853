#include "commands/sign_in.hpp"

#include <cstdint>

#include "api/calls.hpp"
#include "api/session.hpp"
#include "app/windows.hpp"
#include "build_config.hpp"
#include "server/address.hpp"

namespace karvo::commands {
namespace {

using nlohmann::json;

const std::string not_allowed = "Not allowed";

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point starting at `at` and its length in bytes; an invalid sequence counts as one
// byte that is not white space.
std::pair<char32_t, std::size_t> decode(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || at + length > text.size()) return {0xFFFD, 1};
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return {0xFFFD, 1};
        c = (c << 6) | (byte(at + i) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8 (RFC 3629): an overlong
    // space must not pass for white space.
    constexpr char32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < shortest[length] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return {0xFFFD, 1};
    return {c, length};
}

std::string unreachable_text() {
    return "Cannot reach " + std::string(build::product_name) + ". Check your connection.";
}

json refused(std::string message) { return {{"ok", false}, {"error", std::move(message)}}; }

// Turns the service's answer to a sign-in or a second step into what the page reads.
Outcome resolve(shell::Shell& shell, const shell::Window& caller, api::SignInOutcome outcome) {
    if (std::holds_alternative<api::Unreachable>(outcome)) return refused(unreachable_text());
    if (auto* rejected = std::get_if<api::Rejected>(&outcome)) return refused(std::move(rejected->message));
    if (auto* challenge = std::get_if<api::MfaRequired>(&outcome)) {
        return json{{"ok", false}, {"mfa", {{"token", challenge->token}, {"methods", challenge->methods}}}};
    }
    const auto& signed_in = std::get<api::SignedIn>(outcome);
    if (auto finished = finish_sign_in(shell, caller, signed_in.cookies); !finished) {
        return tl::unexpected(finished.error());
    }
    return json{{"ok", true}};
}

}  // namespace

std::string trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const auto [c, length] = decode(text, begin);
        if (!is_white_space(c)) break;
        begin += length;
    }
    std::size_t end = begin;
    for (std::size_t at = begin; at < text.size();) {
        const auto [c, length] = decode(text, at);
        at += length;
        if (!is_white_space(c)) end = at;
    }
    return std::string(text.substr(begin, end - begin));
}

tl::expected<void, std::string> require_sign_in_page(const shell::Window& caller) {
    if (caller.label() != app::sign_in_label) return tl::unexpected(not_allowed);
    const auto address = caller.url();
    if (!address || !server::is_builtin_page(*address, "login.html")) return tl::unexpected(not_allowed);
    return {};
}

tl::expected<void, std::string> finish_sign_in(shell::Shell& shell, const shell::Window& caller,
                                               const std::vector<api::SessionCookie>& cookies) {
    const auto desktop = shell.state<app::Desktop>();
    const std::string header = api::cookie_header(cookies);
    // The cookie requests reach the UI thread before the request that creates the main window,
    // so its first load carries the session.
    if (auto installed = api::install_cookies(caller, cookies); !installed) return tl::unexpected(installed.error().message);
    const std::string start_path = api::me(desktop->api, header).value_or("/");
    if (auto switched = app::switch_to_main_window(shell, start_path); !switched) {
        return tl::unexpected(switched.error().message);
    }
    return {};
}

Outcome login_config(shell::Shell& shell, const shell::Window& caller) {
    if (auto allowed = require_sign_in_page(caller); !allowed) return tl::unexpected(allowed.error());
    const auto answer = api::auth_config(shell.state<app::Desktop>()->api);
    json auth = nullptr;
    if (answer && answer->status == 200) auth = answer->body;
    return json{{"auth", std::move(auth)}};
}

Outcome login_submit(shell::Shell& shell, const shell::Window& caller, std::string_view email, std::string_view password) {
    if (auto allowed = require_sign_in_page(caller); !allowed) return tl::unexpected(allowed.error());
    const std::string trimmed = trim(email);
    if (trimmed.empty() || password.empty()) return refused("Enter your email and password");
    return resolve(shell, caller, api::sign_in(shell.state<app::Desktop>()->api, trimmed, password));
}

Outcome login_mfa(shell::Shell& shell, const shell::Window& caller, std::string_view token, std::string_view code,
                  std::string_view kind) {
    if (auto allowed = require_sign_in_page(caller); !allowed) return tl::unexpected(allowed.error());
    const std::string trimmed = trim(code);
    if (token.empty() || trimmed.empty()) return refused("Enter the code");
    const std::string_view chosen = kind == "recovery" ? "recovery" : "totp";
    return resolve(shell, caller, api::verify_mfa(shell.state<app::Desktop>()->api, chosen, token, trimmed));
}

Outcome login_browser(shell::Shell& shell, const shell::Window& caller, std::string_view mode) {
    if (auto allowed = require_sign_in_page(caller); !allowed) return tl::unexpected(allowed.error());
    const std::string_view path = mode == "signup" ? "/login?mode=signup" : "/login";
    // Set before the window opens, and left set when opening fails.
    shell.state<app::Desktop>()->web_sign_in.exchange(true);
    if (auto opened = app::open_main_window(shell, path); !opened) return tl::unexpected(opened.error().message);
    if (const auto sign_in = shell.window(app::sign_in_label)) {
        if (auto closed = sign_in->close(); !closed) return tl::unexpected(closed.error().message);
    }
    return json(nullptr);
}

std::vector<shell::Command> command_dispatcher() {
    const auto wrap = [](auto command) {
        return [command](shell::Shell& shell, const shell::CommandCall& call) -> shell::CommandResult {
            Outcome outcome = command(shell, call);
            if (!outcome) return tl::unexpected(outcome.error());
            return outcome->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        };
    };
    return {
        {"login_config", {}, wrap([](shell::Shell& s, const shell::CommandCall& c) { return login_config(s, c.window); })},
        {"login_submit", {"email", "password"}, wrap([](shell::Shell& s, const shell::CommandCall& c) {
             return login_submit(s, c.window, c.args.at("email"), c.args.at("password"));
         })},
        {"login_mfa", {"token", "code", "kind"}, wrap([](shell::Shell& s, const shell::CommandCall& c) {
             return login_mfa(s, c.window, c.args.at("token"), c.args.at("code"), c.args.at("kind"));
         })},
        {"login_browser", {"mode"}, wrap([](shell::Shell& s, const shell::CommandCall& c) {
             return login_browser(s, c.window, c.args.at("mode"));
         })},
    };
}

}  // namespace karvo::commands
