#include "app/lifecycle.hpp"

#include <atomic>
#include <memory>

#include "addresses/rules.hpp"
#include "api/calls.hpp"
#include "app/desktop.hpp"
#include "app/policy.hpp"
#include "app/session.hpp"
#include "app/windows.hpp"
#include "base/trace.hpp"

namespace karvo::app {

namespace {

// Opens the window a finished check leads to: the main window at the start path of a sign-in the
// service accepted, else the sign-in window. A main window made ready for a sign-in the service
// refused is closed unseen, once the sign-in window keeps the run alive.
void finish_check(shell::Shell& shell, const std::optional<std::string>& start_path) {
    Status opened = fail("no saved sign-in");
    if (start_path) opened = switch_to_main_window(shell, *start_path);
    // Until the window the check leads to is open, a second start leaves the choice to it. The
    // sign-in window shows itself once its page has loaded.
    shell.state<Desktop>()->session_check_pending.exchange(false);
    if (opened) return;
    opened = open_sign_in_window(shell);
    (void)discard_prepared_main_window(shell);
    // Without a window the run has nothing to show: it ends.
    if (!opened) shell.quit();
}

// The two halves of a start with a saved sign-in, which run at once: the account lookup, and the
// main window's creation. The later one to end finishes the check.
struct SavedStart {
    std::optional<std::string> start_path;
    std::atomic<int> running{2};

    void ended(shell::Shell& shell) {
        if (running.fetch_sub(1, std::memory_order_acq_rel) == 1) finish_check(shell, start_path);
    }
};

}  // namespace

void check_saved_session(shell::Shell& shell) {
    auto desktop = shell.state<Desktop>();
    auto session = saved_session(shell, desktop->api);
    if (!session) return finish_check(shell, std::nullopt);
    auto start = std::make_shared<SavedStart>();
    shell.spawn([&shell, start, session = std::move(*session)] {
        start->start_path = api::me(shell.state<Desktop>()->api, session);
        trace::mark("account-looked-up");
        start->ended(shell);
    });
    (void)prepare_main_window(shell);
    start->ended(shell);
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
