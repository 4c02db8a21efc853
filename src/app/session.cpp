/*
 * Puts sign-in cookies into a web view's store and turns the stored ones back into one request
 * header.
 */
#include "app/session.hpp"

#include "api/calls.hpp"
#include "base/trace.hpp"
#include "shell/shell.hpp"

namespace karvo::app {

Status install_cookies(const shell::Window& view, const std::vector<api::SessionCookie>& cookies) {
    for (const api::SessionCookie& cookie : cookies) {
        // Cookies accepted before a refusal are not taken back here.
        if (auto accepted = view.set_cookie(cookie); !accepted) return accepted;
    }
    return {};
}

std::optional<std::string> saved_session(shell::Shell& shell, const api::ApiClient& client) {
    // The cookies are read for the very address the account lookup goes to.
    const auto server = Url::parse(client.base);
    if (!server) return std::nullopt;
    const auto stored = shell.stored_cookies(*server);
    trace::mark("cookies-read");
    // An unreadable store counts as an empty one: check_saved_session then turns to the sign-in
    // window.
    if (!stored || stored->empty()) return std::nullopt;
    return api::cookie_header(*stored);
}

}  // namespace karvo::app
