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
