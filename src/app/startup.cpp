#include "app/startup.hpp"

#include "api/client.hpp"
#include "app/desktop.hpp"
#include "app/lifecycle.hpp"
#include "app/settings.hpp"
#include "app/windows.hpp"
#include "build_config.hpp"

namespace karvo::app {

Status start_up(shell::Shell& shell, const AppConfig& config) {
    const std::string& server = config.server;

    auto app_dir = shell.app_config_dir();
    if (!app_dir) return fail(app_dir.error());
    auto settings_path = *app_dir / "settings.json";
    std::optional<std::filesystem::path> fallback_path;
    if (const auto user_dir = shell.user_config_dir()) fallback_path = *user_dir / "Quillon" / "settings.json";
    auto saved_bounds = load_window_settings(settings_path, fallback_path);

    const std::string user_agent = std::string(build::product_name) + "-Desktop/" + std::string(build::version);
    auto api =
        api::ApiClient::create({server, user_agent, config.http_timeout, config.dev_ca_pem}, config.connect_http);
    if (!api) return fail("HTTP client: " + api.error().message);

    auto desktop =
        std::make_shared<Desktop>(server, std::move(*api), std::move(saved_bounds), std::move(settings_path));
    desktop->main_reveal_delay = config.main_reveal_delay;
    shell.manage(std::move(desktop));

    // No window yet: which one opens follows from the saved sign-in, and a window that would only
    // be closed again costs the start its time and memory.
    shell.spawn([&shell] { check_saved_session(shell); });
    return {};
}

void on_second_instance(shell::Shell& shell) {
    // While the saved sign-in is checked, the check alone chooses the window to show: a sign-in the
    // service still accepts never shows the sign-in page, one it refuses never the main window.
    const auto desktop = shell.state<Desktop>();
    if (desktop && desktop->session_check_pending.load()) return;
    auto window = shell.window(main_label);
    if (!window) window = shell.window(sign_in_label);
    if (!window) return;
    (void)window->unminimize();
    (void)window->show();
    (void)window->focus();
}

}  // namespace karvo::app
