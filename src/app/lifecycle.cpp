#include "app/lifecycle.hpp"

#include "addresses/rules.hpp"
#include "app/desktop.hpp"
#include "app/policy.hpp"
#include "app/session.hpp"
#include "app/windows.hpp"

namespace karvo::app {

void check_saved_session(shell::Shell& shell) {
    auto desktop = shell.state<Desktop>();
    std::optional<std::string> start_path;
    if (const auto sign_in = shell.window(sign_in_label)) start_path = read_session(*sign_in, desktop->api);

    if (start_path) {
        // The check stays pending until the sign-in window is asked to close: a sign-in page that
        // finishes loading meanwhile must not show itself for a moment.
        (void)switch_to_main_window(shell, *start_path);
        desktop->session_check_pending.exchange(false);
    } else {
        desktop->session_check_pending.exchange(false);
        if (const auto sign_in = shell.window(sign_in_label)) {
            (void)sign_in->show();
            (void)sign_in->focus();
        }
    }
}

void page_finished(shell::Shell& shell, const shell::Window& window, const Url& address) {
    auto desktop = shell.state<Desktop>();
    if (window.label() == sign_in_label && desktop->session_check_pending.load()) return;
    if (window.label() == main_label) observe_main_address(shell, address);
    show_when_loaded(shell, window);
}

void observe_main_address(shell::Shell& shell, const Url& address) {
    auto desktop = shell.state<Desktop>();
    record_address(*desktop, main_label, address);
    if (!addresses::is_service_origin(address, desktop->server)) return;

    const std::string& path = address.path();
    if (path.size() > 5 && path.starts_with("/login")) {
        if (!desktop->web_sign_in.load()) shell.spawn([&shell] { return_to_sign_in(shell); });
        return;
    }
    desktop->web_sign_in.exchange(false);
}

void return_to_sign_in(shell::Shell& shell) {
    (void)open_sign_in_window(shell);
    if (const auto main = shell.window(main_label)) (void)main->close();
}

void show_when_loaded(shell::Shell& shell, shell::Window window) {
    shell.spawn([window] {
        const auto visible = window.is_visible();
        if (!visible || *visible) return;
        (void)window.show();
        (void)window.focus();
    });
}

}  // namespace karvo::app
