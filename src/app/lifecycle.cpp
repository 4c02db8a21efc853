#include "app/lifecycle.hpp"

#include "addresses/rules.hpp"
#include "app/desktop.hpp"
#include "app/policy.hpp"
#include "app/session.hpp"
#include "app/windows.hpp"

namespace karvo::app {

void check_saved_session(shell::Shell& shell) {
    auto desktop = shell.state<Desktop>();
    const auto start_path = read_session(shell, desktop->api);
    // Until the window the check leads to is open, a second start leaves the choice to it. The
    // sign-in window shows itself once its page has loaded.
    Status opened;
    if (start_path) opened = switch_to_main_window(shell, *start_path);
    desktop->session_check_pending.exchange(false);
    if (!start_path || !opened) opened = open_sign_in_window(shell);
    // Without a window the run has nothing to show: it ends.
    if (!opened) shell.quit();
}

void page_finished(shell::Shell& shell, const shell::Window& window, const Url& address) {
    if (window.label() == main_label) observe_main_address(shell, address);
    show_when_loaded(shell, window);
}

void observe_main_address(shell::Shell& shell, const Url& address) {
    auto desktop = shell.state<Desktop>();
    record_address(*desktop, main_label, address);
    if (addresses::is_service_origin(address, desktop->server)) {
        const std::string& path = address.path();
        if (path.size() > 5 && path.starts_with("/login")) {
            if (!desktop->web_sign_in.load()) shell.spawn([&shell] { return_to_sign_in(shell); });
        } else if (desktop->web_sign_in.exchange(false)) {
            // The sign-in is done: Back must not lead to the identity provider's pages, where
            // the window would be a browser without an address bar.
            if (const auto main = shell.window(main_label)) (void)main->forget_history();
        }
    }
    name_main_site(shell, address);
}

void name_main_site(shell::Shell& shell, const Url& address) {
    auto desktop = shell.state<Desktop>();
    const auto web_sign_in = desktop->web_sign_in.load() ? WebSignIn::Underway : WebSignIn::Off;
    const auto site = site_to_name(web_sign_in, desktop->server, address);
    // A bar never shown needs no hiding: the main window's every address change comes here.
    if (!site && !desktop->main_site_bar) return;
    const auto main = shell.window(main_label);
    if (!main) return;
    std::optional<shell::LocationBar> bar;
    if (site) {
        bar = shell::LocationBar{*site, [&shell] { leave_web_sign_in(shell); }};
    }
    if (main->show_location(std::move(bar))) desktop->main_site_bar = site.has_value();
}

void leave_web_sign_in(shell::Shell& shell) {
    shell.state<Desktop>()->web_sign_in.exchange(false);
    shell.spawn([&shell] { return_to_sign_in(shell); });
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
