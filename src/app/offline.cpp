/*
 * Tells a lost connection from a page that merely failed: a failed load in the main window starts
 * a spawned probe of the service, and only a failed probe leads to the offline page.
 */
#include "app/offline.hpp"

#include "addresses/rules.hpp"
#include "api/calls.hpp"
#include "app/desktop.hpp"
#include "app/lifecycle.hpp"
#include "app/windows.hpp"

namespace karvo::app {

Status watch_main_navigation(shell::Shell& shell, const shell::Window& main) {
    return main.watch_navigation(
        [&shell](const shell::Window&, const Url& address) { observe_main_address(shell, address); },
        [&shell](const shell::Window&, const Url& failed, shell::LoadFailure failure) {
            // A cancelled load is no sign of a lost connection, and a failure on another site says
            // nothing about the service.
            if (failure == shell::LoadFailure::Cancelled ||
                !addresses::is_service_origin(failed, shell.state<Desktop>()->server))
                return;
            shell.spawn([&shell, failed] { check_reachability(shell, failed); });
        });
}

void check_reachability(shell::Shell& shell, const Url& failed) {
    const auto desktop = shell.state<Desktop>();
    const auto probe = api::auth_config(desktop->api);
    if (probe) return;  // any answer: the page failed, not the connection
    const auto main = shell.window(main_label);
    // The window may have closed while the probe waited.
    if (!main) return;
    (void)main->navigate(addresses::offline_url(desktop->server, failed));
    (void)main->show();
}

}  // namespace karvo::app
