#include "program.hpp"

#include <glib.h>

#include <cstdio>

#include "app/desktop.hpp"
#include "build_config.hpp"
#include "builtin_files.hpp"
#include "commands/sign_in.hpp"
#include "platform/soup_http_client.hpp"
#include "texts/language.hpp"

namespace karvo::program {
namespace {

// The locale names the desktop lists for the user, most preferred first (LANGUAGE, LC_ALL,
// LC_MESSAGES, LANG).
std::vector<std::string> locale_names() {
    std::vector<std::string> names;
    for (const char* const* name = g_get_language_names(); *name; ++name) names.emplace_back(*name);
    return names;
}

}  // namespace

shell::gtk::ShellConfig shell_config(const app::AppConfig& app) {
    shell::gtk::ShellConfig config;
    config.identifier = std::string(build::identifier);
    config.program_name = std::string(build::package_name);
    // The desktop's languages are read here, once: the web views ask pages in all of them, and the
    // program's own words are in the one language the rule picks from them.
    config.preferred_languages = texts::preferred_languages(locale_names());
    const texts::Language language = texts::language_of(config.preferred_languages);
    config.language = language;
    config.assets = [language](std::string_view path) -> std::optional<shell::gtk::Asset> {
        auto content = builtin::lookup(path, texts::tag(language));
        if (!content) return std::nullopt;
        return shell::gtk::Asset{std::move(content->content_type), std::move(content->bytes)};
    };
    config.content_security_policy = std::string(build::content_security_policy);
    config.commands = commands::command_dispatcher(language);
    // A configuration that does not resolve grants nothing; the unit tests resolve the shipped one.
    config.capabilities = shell::resolve_capabilities(build::capabilities).value_or(std::vector<shell::Capability>{});
#ifndef NDEBUG
    config.developer_tools = true;
#endif
    // A sign-in lasts until the user signs out or the service refuses it, as users expect of a
    // desktop program, also when the service's session cookies end with the browser session.
    if (const auto server = Url::parse(app.server)) config.session_host = server->host();
    // The service's pages are granted notifications whenever they ask (app::decide_permission); they
    // see so from their first script on.
    if (const auto server = Url::parse(app.server)) config.notifications_granted = {server->origin()};
    if (!app.dev_ca_pem.empty()) {
        config.dev_ca_pem = app.dev_ca_pem;
        if (const auto server = Url::parse(app.server)) config.dev_ca_hosts = {server->host()};
    }
    return config;
}

int run(shell::gtk::GtkShell& shell, const app::AppConfig& app) {
    app::AppConfig config = app;
    if (!config.connect_http) config.connect_http = &platform::connect_soup_http;
    auto status = shell.run([config](shell::Shell& s) { return app::start_up(s, config); }, &app::on_second_instance);
    // The run is over: a task still waiting for the service (a slow start's account lookup, say)
    // stops waiting, and the process ends now rather than when the service answers.
    if (const auto desktop = shell.state<app::Desktop>(); desktop && desktop->api.http) desktop->api.http->stop();
    if (!status) {
        std::fprintf(stderr, "error while running %s: %s\n", std::string(build::product_name).c_str(),
                     status.error().message.c_str());
        return 101;
    }
    return *status;
}

}  // namespace karvo::program
