/*
 * Every command checks its caller, asks the service or opens a window, and answers the page in
 * JSON. Password and second-step answers meet in resolve, which on success has finish_sign_in
 * install the cookies and then switch windows; login_browser opens the service's own page in the
 * main window instead. A refusal or a needed second step is still a successful Outcome with ok
 * false, while the unexpected side rejects the page's call.
 */
#include "commands/sign_in.hpp"

#include <cstdint>

#include "addresses/rules.hpp"
#include "api/calls.hpp"
#include "app/session.hpp"
#include "app/windows.hpp"
#include "base/text.hpp"
#include "build_config.hpp"
#include "texts/catalogue.hpp"

namespace karvo::commands {
namespace {

using nlohmann::json;

const std::string not_allowed = "Not allowed";

// The key of this text in the catalogue names the product as the build does.
std::string unreachable_text(texts::Language language) {
    // The whole English sentence, full stop included, is the lookup key, so a change to it here
    // has to be made in the catalogue too.
    return texts::translate("Cannot reach " + std::string(build::product_name) + ". Check your connection.", language);
}

json refused(std::string message) { return {{"ok", false}, {"error", std::move(message)}}; }

// Turns the service's answer to a sign-in or a second step into what the page reads.
Outcome resolve(shell::Shell& shell, const shell::Window& caller, api::SignInOutcome outcome,
                texts::Language language) {
    if (std::holds_alternative<api::Unreachable>(outcome)) return refused(unreachable_text(language));
    if (auto* rejected = std::get_if<api::Rejected>(&outcome)) {
        if (rejected->wording == api::Wording::Program) return refused(texts::translate(rejected->message, language));
        return refused(std::move(rejected->message));
    }
    if (auto* challenge = std::get_if<api::MfaRequired>(&outcome)) {
        // A challenge carries no error text: the page gets {ok: false, mfa: {token, methods}}, and
        // login_mfa takes a token back. A second step answered with another challenge ends here
        // again.
        return json{{"ok", false}, {"mfa", {{"token", challenge->token}, {"methods", challenge->methods}}}};
    }
    // Only SignedIn may be left by now: std::get throws on any other alternative, so a new kind of
    // outcome needs its own branch above.
    const auto& signed_in = std::get<api::SignedIn>(outcome);
    if (auto finished = finish_sign_in(shell, caller, signed_in.cookies); !finished) {
        return tl::unexpected(finished.error());
    }
    return json{{"ok", true}};
}

}  // namespace

tl::expected<void, std::string> require_sign_in_page(const shell::Window& caller) {
    if (caller.label() != app::sign_in_label) return tl::unexpected(not_allowed);
    const auto address = caller.url();
    // The label alone says nothing about the page the window shows, hence this second check; a
    // window without an address is refused too.
    if (!address || !addresses::is_builtin_page(*address, "login.html")) return tl::unexpected(not_allowed);
    return {};
}

tl::expected<void, std::string> finish_sign_in(shell::Shell& shell, const shell::Window& caller,
                                               const std::vector<api::SessionCookie>& cookies) {
    const auto desktop = shell.state<app::Desktop>();
    const std::string header = api::cookie_header(cookies);
    // The cookie requests reach the UI thread before the request that creates the main window,
    // so its first load carries the session.
    if (auto installed = app::install_cookies(caller, cookies); !installed)
        return tl::unexpected(installed.error().message);
    // The new cookies go with this request as a header, so it does not depend on the web view
    // having stored them. If no path comes back, the main window starts at "/" and the sign-in
    // still succeeds.
    const std::string start_path = api::me(desktop->api, header).value_or("/");
    if (auto switched = app::switch_to_main_window(shell, start_path); !switched) {
        return tl::unexpected(switched.error().message);
    }
    return {};
}

Outcome login_config(shell::Shell& shell, const shell::Window& caller) {
    if (auto allowed = require_sign_in_page(caller); !allowed) return tl::unexpected(allowed.error());
    const auto answer = api::auth_config(shell.state<app::Desktop>()->api);
    // Stays null without an answer or with a status other than 200: a 503 resolves as {auth:
    // null}, not as an error.
    json auth = nullptr;
    if (answer && answer->status == 200) auth = answer->body;
    return json{{"auth", std::move(auth)}};
}

Outcome login_submit(shell::Shell& shell, const shell::Window& caller, std::string_view email,
                     std::string_view password, texts::Language language) {
    if (auto allowed = require_sign_in_page(caller); !allowed) return tl::unexpected(allowed.error());
    const std::string_view trimmed = trim_unicode_whitespace(email);
    // An e-mail of spaces alone is refused here, but a password of one space counts as given and
    // is sent as typed.
    if (trimmed.empty() || password.empty())
        return refused(texts::translate("Enter your email and password", language));
    return resolve(shell, caller, api::sign_in(shell.state<app::Desktop>()->api, trimmed, password), language);
}

Outcome login_mfa(shell::Shell& shell, const shell::Window& caller, std::string_view token, std::string_view code,
                  std::string_view kind, texts::Language language) {
    if (auto allowed = require_sign_in_page(caller); !allowed) return tl::unexpected(allowed.error());
    const std::string_view trimmed = trim_unicode_whitespace(code);
    if (token.empty() || trimmed.empty()) return refused(texts::translate("Enter the code", language));
    // Anything but exactly "recovery", an empty kind included, is verified as "totp".
    const std::string_view chosen = kind == "recovery" ? "recovery" : "totp";
    return resolve(shell, caller, api::verify_mfa(shell.state<app::Desktop>()->api, chosen, token, trimmed), language);
}

Outcome login_browser(shell::Shell& shell, const shell::Window& caller, std::string_view mode) {
    if (auto allowed = require_sign_in_page(caller); !allowed) return tl::unexpected(allowed.error());
    const std::string_view path = mode == "signup" ? "/login?mode=signup" : "/login";
    // Set before the window opens, and left set when opening fails.
    shell.state<app::Desktop>()->web_sign_in.exchange(true);
    if (auto opened = app::open_main_window(shell, path); !opened) return tl::unexpected(opened.error().message);
    // The main window opens first, so a failure there returns before the sign-in window is closed.
    // A sign-in window already gone is no error.
    if (const auto sign_in = shell.window(app::sign_in_label)) {
        if (auto closed = sign_in->close(); !closed) return tl::unexpected(closed.error().message);
    }
    // Parentheses, because braces would pick the initializer-list constructor and could give
    // [null] instead of null.
    return json(nullptr);
}

std::vector<shell::Command> command_dispatcher(texts::Language language) {
    const auto wrap = [](auto command) {
        return [command](shell::Shell& shell, const shell::CommandCall& call) -> shell::CommandResult {
            Outcome outcome = command(shell, call);
            if (!outcome) return tl::unexpected(outcome.error());
            // With the replace handler, invalid UTF-8 in a service text becomes U+FFFD; the
            // default handler would throw here.
            return outcome->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        };
    };
    // The names listed for a command must match those its lambda looks up in c.args.
    return {
        {"login_config", {}, wrap([](shell::Shell& s, const shell::CommandCall& c) {
             return login_config(s, c.window);
         })},
        {"login_submit", {"email", "password"}, wrap([language](shell::Shell& s, const shell::CommandCall& c) {
             return login_submit(s, c.window, c.args.at("email"), c.args.at("password"), language);
         })},
        {"login_mfa", {"token", "code", "kind"}, wrap([language](shell::Shell& s, const shell::CommandCall& c) {
             return login_mfa(s, c.window, c.args.at("token"), c.args.at("code"), c.args.at("kind"), language);
         })},
        {"login_browser", {"mode"}, wrap([](shell::Shell& s, const shell::CommandCall& c) {
             return login_browser(s, c.window, c.args.at("mode"));
         })},
    };
}

}  // namespace karvo::commands
