/*
 * Rules on what web pages in the program's windows may do: where they go, what they open, save and
 * ask for. apply_window_policy hangs handlers on a window builder; they read the shared Desktop
 * state and pass it to the rule functions below. Page loads record each window's latest address
 * under its label, and the permission rule reads that record, so a window without one is granted
 * nothing. A pop-up goes through apply_window_policy as well, so the windows it opens in turn are
 * bound by the same rules.
 */
#include "app/policy.hpp"

#include <memory>
#include <optional>
#include <string>

#include "addresses/rules.hpp"
#include "app/lifecycle.hpp"
#include "app/recovery.hpp"
#include "build_config.hpp"

namespace karvo::app {
namespace {

// Used only when the request names no size of its own.
constexpr double popup_default_width = 1280;
constexpr double popup_default_height = 800;

// Pages may not send the user elsewhere on their own: only what the user asked for leaves.
shell::NavigationVerdict refused(const Url& address, bool user_initiated) {
    // A built-in page is kept from the system even when the user asked for it: a pop-up's click on
    // the login page ends in Refuse.
    if (user_initiated && addresses::opens_externally(address) && !is_builtin_origin(address)) {
        return shell::NavigationVerdict::HandToSystem;
    }
    return shell::NavigationVerdict::Refuse;
}

}  // namespace

shell::WindowBuilder apply_window_policy(shell::WindowBuilder builder, shell::Shell& shell, WindowKind kind) {
    // When this window first saw the web sign-in under way; each web sign-in opens a main window of
    // its own. UI thread only, as the handler.
    auto began = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
    // Copies of the handler share one `began` through the pointer. The time runs from the first
    // navigation that finds the flag set, not from the moment it was set.
    builder.on_navigation([&shell, kind, began](const shell::Window&, const shell::NavigationRequest& request) {
        const auto desktop = shell.state<Desktop>();
        const bool set = desktop->web_sign_in.load();
        const auto now = std::chrono::steady_clock::now();
        // Clearing the start while the flag is off gives a later sign-in in this window its full
        // time; with the old start kept, it could be over at its first navigation.
        if (!set) began->reset();
        if (set && !*began) *began = now;
        // `began` holds a time only while the flag is set, so it is read only then. With a start
        // at minute 0, a navigation at minute 14 is Underway and one at minute 15 is Off and
        // clears the flag. This handler checks the time only when a navigation arrives, so in an
        // idle window the flag can stay set longer.
        auto web_sign_in = set ? web_sign_in_at(set, **began, now) : WebSignIn::Off;
        // Past its time the web sign-in is over: a sign-in page of the service now returns the
        // user to the program's own.
        if (set && web_sign_in == WebSignIn::Off) desktop->web_sign_in.exchange(false);
        // Judged by the value just worked out, so the navigation that finds the time used up
        // already falls under the stricter rule.
        return navigation_verdict(kind, desktop->server, web_sign_in, request);
    });
    builder.on_new_window([&shell, kind](const shell::Window&, const shell::NewWindowRequest& request) {
        return open_new_window(shell, kind, request);
    });
    builder.on_permission([&shell](const shell::Window& window, shell::PermissionKind permission) {
        return decide_permission(*shell.state<Desktop>(), window.label(), permission);
    });
    builder.on_download([&shell, kind](const shell::Window&, const shell::DownloadRequest& request) {
        return download_verdict(kind, shell.state<Desktop>()->server, request);
    });
    // The time of the last end lives with this handler, one for each call of apply_window_policy,
    // so one window's ends do not count against another's.
    builder.on_web_process_ended(
        [&shell, kind, previous_end = std::make_shared<std::optional<RecoveryClock::time_point>>()](
            const shell::Window& window, shell::WebProcessEnd end, const Url& address) {
            recover_window(shell, kind, window, end, address, *previous_end);
        });
    if (kind != WindowKind::SignIn) builder.page_tools();
    // The address is recorded on whichever load event comes, not just on Finished, and before
    // page_finished runs, so a permission asked for in between is judged by the page now in the
    // window.
    builder.on_page_load([&shell](const shell::Window& window, shell::PageLoad event, const Url& address) {
        record_address(*shell.state<Desktop>(), window.label(), address);
        if (event == shell::PageLoad::Finished) page_finished(shell, window, address);
    });
    return builder;
}

WebSignIn web_sign_in_at(bool set, std::chrono::steady_clock::time_point began,
                         std::chrono::steady_clock::time_point now) {
    // The comparison is strict: at exactly the limit the sign-in is over. With `set` false the
    // times are not looked at.
    return set && now - began < web_sign_in_limit ? WebSignIn::Underway : WebSignIn::Off;
}

std::optional<std::string> site_to_name(WebSignIn web_sign_in, std::string_view server, const Url& address) {
    if (web_sign_in != WebSignIn::Underway || address.host().empty()) return std::nullopt;
    if (addresses::is_service_origin(address, server) || is_builtin_origin(address)) return std::nullopt;
    std::string site = address.host();
    // A page on port 8443 is named as its host followed by ":8443"; without a port of its own, the
    // host stands alone.
    if (const auto port = address.port()) site += ":" + std::to_string(*port);
    return site;
}

shell::NavigationVerdict navigation_verdict(WindowKind kind, std::string_view server, WebSignIn web_sign_in,
                                            const shell::NavigationRequest& request) {
    const Url& address = request.address;
    // Refused unless a case below says otherwise, so a kind without a case would allow nothing.
    bool allowed = false;
    switch (kind) {
        case WindowKind::SignIn:
            // The second address is the one recover_window sends this window to; the two places
            // must change together.
            allowed = addresses::is_builtin_page(address, "login.html") ||
                      address == addresses::stopped_builtin_url("login.html");
            break;
        case WindowKind::Main:
            // The offline and stopped pages count only in their form for this server. During the
            // web sign-in another site's https page stays here, while its http page still goes to
            // `refused`.
            allowed = addresses::is_service_origin(address, server) ||
                      addresses::is_offline_page_for(address, server) ||
                      addresses::is_stopped_page_for(address, server) ||
                      (web_sign_in == WebSignIn::Underway && address.scheme() == "https");
            break;
        case WindowKind::Popup:
            // A pop-up gets no share in the web sign-in's freedom, and no offline page, since
            // check_reachability moves only the main window.
            allowed = addresses::is_service_origin(address, server) || addresses::is_stopped_page_for(address, server);
            break;
    }
    return allowed ? shell::NavigationVerdict::Allow : refused(address, request.user_initiated);
}

shell::NavigationVerdict new_window_verdict(WindowKind kind, std::string_view server,
                                            const shell::NewWindowRequest& request) {
    // A service page may open a pop-up without a click; `user_initiated` matters only to what
    // `refused` judges.
    if (kind != WindowKind::SignIn && addresses::is_service_origin(request.address, server)) {
        return shell::NavigationVerdict::Allow;
    }
    return refused(request.address, request.user_initiated);
}

shell::DownloadVerdict download_verdict(WindowKind kind, std::string_view server,
                                        const shell::DownloadRequest& request) {
    // Without the user's request even a file from the service is refused.
    if (kind == WindowKind::SignIn || !request.user_initiated) return shell::DownloadVerdict::Refuse;
    // A blob: address carries the origin of the page that made the content; a data: address
    // carries none, and nothing tells which frame made its link: a frame of another site on a
    // service page can make one, with any name. Pages of the service save what they make as blob:.
    return addresses::is_service_origin(request.source, server) ? shell::DownloadVerdict::Save
                                                                : shell::DownloadVerdict::Refuse;
}

shell::NewWindowVerdict open_new_window(shell::Shell& shell, WindowKind kind, const shell::NewWindowRequest& request) {
    const auto desktop = shell.state<Desktop>();
    const auto verdict = new_window_verdict(kind, desktop->server, request);
    if (verdict != shell::NavigationVerdict::Allow) return {verdict, std::nullopt};

    // fetch_add returns the value before the increase: a counter at 3 gives "app-3" and leaves 4.
    // Labels must differ, because the recorded addresses are keyed by them and two windows under
    // one label would be judged by each other's page.
    const std::uint32_t number = desktop->popup_counter.fetch_add(1);
    shell::WindowBuilder builder("app-" + std::to_string(number), *Url::parse("about:blank"));
    // The kind is Popup whatever window asked, so a pop-up of the main window cannot wander to
    // other sites during a web sign-in.
    builder = apply_window_policy(std::move(builder), shell, WindowKind::Popup);
    builder.title(std::string(build::product_name)).opener(request);
    if (request.size) {
        builder.inner_size(request.size->width, request.size->height);
    } else {
        builder.inner_size(popup_default_width, popup_default_height);
    }
    if (request.position) builder.position(request.position->x, request.position->y);
    auto built = std::move(builder).build(shell);
    if (!built) return {};
    (void)built->listen(&forget_address_when_destroyed);
    return {shell::NavigationVerdict::Allow, *built};
}

shell::PermissionDecision decide_permission(Desktop& desktop, std::string_view label, shell::PermissionKind kind) {
    if (kind != shell::PermissionKind::Notifications && kind != shell::PermissionKind::ClipboardRead) {
        return shell::PermissionDecision::Deny;
    }
    // Held to the end of the function, because `found` points into the map that other calls
    // change.
    std::lock_guard lock(desktop.window_addresses_mutex);
    const auto found = desktop.window_addresses.find(std::string(label));
    if (found == desktop.window_addresses.end()) return shell::PermissionDecision::Deny;
    return addresses::is_service_origin(found->second, desktop.server) ? shell::PermissionDecision::Allow
                                                                       : shell::PermissionDecision::Deny;
}

void record_address(Desktop& desktop, std::string_view label, const Url& address) {
    std::lock_guard lock(desktop.window_addresses_mutex);
    // A plain insert would keep the first address and leave permissions judged by a page long
    // left.
    desktop.window_addresses.insert_or_assign(std::string(label), address);
}

void forget_address(Desktop& desktop, std::string_view label) {
    std::lock_guard lock(desktop.window_addresses_mutex);
    // Erasing a label that has no entry does nothing, so a window that never loaded a page needs
    // no special case.
    desktop.window_addresses.erase(std::string(label));
}

void forget_address_when_destroyed(const shell::Window& window, shell::WindowEvent event) {
    if (event != shell::WindowEvent::Destroyed) return;
    if (const auto desktop = window.shell().state<Desktop>()) forget_address(*desktop, window.label());
}

}  // namespace karvo::app
