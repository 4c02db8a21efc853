#include "shell/gtk/engine_settings.hpp"

namespace karvo::shell::gtk {

std::vector<std::string> risky_engine_settings(WebKitSettings* settings, WebKitWebsiteDataManager* manager,
                                               bool developer_tools) {
    std::vector<std::string> on;
    // A file: page reading other files, or any origin at all.
    if (webkit_settings_get_allow_file_access_from_file_urls(settings))
        on.emplace_back("allow-file-access-from-file-urls");
    if (webkit_settings_get_allow_universal_access_from_file_urls(settings)) {
        on.emplace_back("allow-universal-access-from-file-urls");
    }
    // Windows opened by script without the user's click.
    if (webkit_settings_get_javascript_can_open_windows_automatically(settings)) {
        on.emplace_back("javascript-can-open-windows-automatically");
    }
    // A page, or a frame allowed to navigate the top, putting data: content of its own in the
    // window, which has no address bar to tell the user whose page it is.
    if (webkit_settings_get_allow_top_navigation_to_data_urls(settings)) {
        on.emplace_back("allow-top-navigation-to-data-urls");
    }
    // Script reading the clipboard without asking: clipboard reading is a permission the window
    // grants or refuses.
    if (webkit_settings_get_javascript_can_access_clipboard(settings)) {
        on.emplace_back("javascript-can-access-clipboard");
    }
    // Pages' console messages, with whatever the service logs there, in the program's output.
    if (webkit_settings_get_enable_write_console_messages_to_stdout(settings)) {
        on.emplace_back("enable-write-console-messages-to-stdout");
    }
    if (!developer_tools && webkit_settings_get_enable_developer_extras(settings)) {
        on.emplace_back("enable-developer-extras");
    }
    // HTTP authentication passwords written to the user's keyring by the engine.
    if (webkit_website_data_manager_get_persistent_credential_storage_enabled(manager)) {
        on.emplace_back("persistent-credential-storage");
    }
    return on;
}

}  // namespace karvo::shell::gtk
