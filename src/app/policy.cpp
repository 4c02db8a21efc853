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

constexpr double popup_default_width = 1280;
constexpr double popup_default_height = 800;

// Pages may not send the user elsewhere on their own: only what the user asked for leaves.
void hand_to_system_if_possible(shell::Shell& shell, const Url& address, bool user_initiated) {
    if (user_initiated && addresses::opens_externally(address) && !is_builtin_origin(address)) {
        open_external(shell, address);
    }
}

}  // namespace

shell::WindowBuilder apply_window_policy(shell::WindowBuilder builder, shell::Shell& shell, WindowKind kind) {
    builder.on_navigation([&shell, kind](const shell::Window&, const shell::NavigationRequest& request) {
        return allow_navigation(shell, kind, request);
    });
    builder.on_new_window([&shell, kind](const shell::Window&, const shell::NewWindowRequest& request) {
        return handle_new_window(shell, kind, request);
    });
    builder.on_permission([&shell](const shell::Window& window, shell::PermissionKind permission) {
        return decide_permission(*shell.state<Desktop>(), window.label(), permission);
    });
    builder.on_download([&shell, kind](const shell::Window& window, const shell::DownloadRequest& request) {
        return allow_download(shell, kind, window.label(), request);
    });
    builder.on_web_process_ended(
        [&shell, kind, previous_end = std::make_shared<std::optional<RecoveryClock::time_point>>()](
            const shell::Window& window, shell::WebProcessEnd end, const Url& address) {
            recover_window(shell, kind, window, end, address, *previous_end);
        });
    if (kind != WindowKind::SignIn) builder.page_tools();
    builder.on_page_load([&shell](const shell::Window& window, shell::PageLoad event, const Url& address) {
        record_address(*shell.state<Desktop>(), window.label(), address);
        if (event == shell::PageLoad::Finished) page_finished(shell, window, address);
    });
    return builder;
}

bool allow_navigation(shell::Shell& shell, WindowKind kind, const shell::NavigationRequest& request) {
    const Url& address = request.address;
    const auto desktop = shell.state<Desktop>();
    bool allowed = false;
    switch (kind) {
        case WindowKind::SignIn:
            allowed = addresses::is_builtin_page(address, "login.html") ||
                      address == addresses::stopped_builtin_url("login.html");
            break;
        case WindowKind::Main:
            allowed = addresses::is_service_origin(address, desktop->server) ||
                      addresses::is_offline_page_for(address, desktop->server) ||
                      addresses::is_stopped_page_for(address, desktop->server) ||
                      (desktop->web_sign_in.load() && address.scheme() == "https");
            break;
        case WindowKind::Popup:
            allowed = addresses::is_service_origin(address, desktop->server) ||
                      addresses::is_stopped_page_for(address, desktop->server);
            break;
    }
    if (!allowed) hand_to_system_if_possible(shell, address, request.user_initiated);
    return allowed;
}

std::optional<shell::Window> handle_new_window(shell::Shell& shell, WindowKind kind,
                                               const shell::NewWindowRequest& request) {
    const auto desktop = shell.state<Desktop>();
    if (!addresses::is_service_origin(request.address, desktop->server)) {
        hand_to_system_if_possible(shell, request.address, request.user_initiated);
        return std::nullopt;
    }
    if (kind == WindowKind::SignIn) {
        hand_to_system_if_possible(shell, request.address, request.user_initiated);
        return std::nullopt;
    }

    const std::uint32_t number = desktop->popup_counter.fetch_add(1);
    shell::WindowBuilder builder("app-" + std::to_string(number), *Url::parse("about:blank"));
    builder = apply_window_policy(std::move(builder), shell, WindowKind::Popup);
    builder.title(std::string(build::product_name)).opener(request);
    if (request.size) {
        builder.inner_size(request.size->width, request.size->height);
    } else {
        builder.inner_size(popup_default_width, popup_default_height);
    }
    if (request.position) builder.position(request.position->x, request.position->y);
    auto built = std::move(builder).build(shell);
    if (!built) return std::nullopt;
    return *built;
}

bool allow_download(shell::Shell& shell, WindowKind kind, std::string_view label,
                    const shell::DownloadRequest& request) {
    if (kind == WindowKind::SignIn || !request.user_initiated) return false;
    auto& desktop = *shell.state<Desktop>();
    if (request.source.scheme() != "data") return addresses::is_service_origin(request.source, desktop.server);
    std::lock_guard lock(desktop.window_addresses_mutex);
    const auto found = desktop.window_addresses.find(std::string(label));
    return found != desktop.window_addresses.end() && addresses::is_service_origin(found->second, desktop.server);
}

shell::PermissionDecision decide_permission(Desktop& desktop, std::string_view label, shell::PermissionKind kind) {
    if (kind != shell::PermissionKind::Notifications && kind != shell::PermissionKind::ClipboardRead) {
        return shell::PermissionDecision::Deny;
    }
    std::lock_guard lock(desktop.window_addresses_mutex);
    const auto found = desktop.window_addresses.find(std::string(label));
    if (found == desktop.window_addresses.end()) return shell::PermissionDecision::Deny;
    return addresses::is_service_origin(found->second, desktop.server) ? shell::PermissionDecision::Allow
                                                                       : shell::PermissionDecision::Deny;
}

void record_address(Desktop& desktop, std::string_view label, const Url& address) {
    std::lock_guard lock(desktop.window_addresses_mutex);
    desktop.window_addresses.insert_or_assign(std::string(label), address);
}

void open_external(shell::Shell& shell, const Url& address) {
    shell.spawn_blocking([&shell, text = address.str()] { (void)shell.open_uri(text); });
}

}  // namespace karvo::app
