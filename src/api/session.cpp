/*
 * Carries the session between the web view's cookie store and the service calls. `install_cookies`
 * writes cookies into the store; `read_session` goes the other way, joining the stored ones into a
 * header with which `me` looks up the start path.
 */
#include "api/session.hpp"

#include "api/calls.hpp"
#include "base/trace.hpp"
#include "shell/shell.hpp"

namespace karvo::api {

std::string cookie_header(const std::vector<SessionCookie>& cookies) {
    std::string header;
    for (const SessionCookie& cookie : cookies) {
        if (!header.empty()) header += "; ";
        header += cookie.name;
        header += '=';
        header += cookie.value;
    }
    return header;
}

Status install_cookies(const shell::Window& view, const std::vector<SessionCookie>& cookies) {
    for (const SessionCookie& cookie : cookies) {
        // The first refusal ends the loop; cookies set before it are not taken back here.
        if (auto accepted = view.shell().set_cookie(view.id(), cookie); !accepted) return accepted;
    }
    return {};
}

std::optional<std::string> read_session(const shell::Window& login_view, const ApiClient& client) {
    // The cookies are read for the very address the account lookup goes to.
    const auto server = Url::parse(client.base);
    if (!server) return std::nullopt;
    const auto stored = login_view.shell().cookies(login_view.id(), *server);
    trace::mark("cookies-read");
    // Without stored cookies the account lookup is skipped.
    if (!stored || stored->empty()) return std::nullopt;
    auto start_path = me(client, cookie_header(*stored));
    trace::mark("account-looked-up");
    return start_path;
}

}  // namespace karvo::api
