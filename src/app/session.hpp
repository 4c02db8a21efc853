#pragma once

// The session between the service client and the web view: the cookies of a sign-in go into the
// web view's cookie store, and at start-up the stored ones are read back and tried on the service.

#include <optional>
#include <string>
#include <vector>

#include "api/client.hpp"
#include "api/set_cookie.hpp"
#include "base/result.hpp"

namespace karvo::shell {
class Shell;
class Window;
}

namespace karvo::app {

// Asks the shell to set each cookie in the view's cookie store, in order; stops at the first
// refusal and returns the shell's error. Only queues requests, so it may run on any thread.
Status install_cookies(const shell::Window& view, const std::vector<api::SessionCookie>& cookies);

// The cookie header of the session the web views' cookie store still holds for the client's
// service address, or nothing when it holds none or cannot be read. Waits for the store: never
// call it on the UI thread.
std::optional<std::string> saved_session(shell::Shell& shell, const api::ApiClient& client);

}  // namespace karvo::app
