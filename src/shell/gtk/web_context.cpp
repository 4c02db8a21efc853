#include "shell/gtk/web_context.hpp"

#include <algorithm>

#include "base/folders.hpp"
#include "platform/certificates.hpp"
#include "shell/gtk/engine_settings.hpp"
#include "shell/gtk/glib.hpp"
#include "view/graphics.hpp"
#include "view/languages.hpp"

namespace karvo::shell::gtk {

Result<DevelopmentCa> DevelopmentCa::parse(const std::string& pem, std::vector<std::string> hosts) {
    DevelopmentCa ca;
    if (pem.empty()) return ca;
    auto cas = platform::read_ca_certificates(pem);
    if (!cas) return fail(cas.error());
    ca.m_cas = std::move(*cas);
    ca.m_hosts = std::move(hosts);
    return ca;
}

bool DevelopmentCa::allow(WebKitWebContext* context, const Url& failing, GTlsCertificate* certificate) const {
    if (m_cas.empty() || failing.scheme() != "https") return false;
    if (std::find(m_hosts.begin(), m_hosts.end(), failing.host()) == m_hosts.end()) return false;
    if (!platform::vouched_for(certificate, failing.host(), failing.port().value_or(443), m_cas)) return false;
    webkit_web_context_allow_tls_certificate_for_host(context, certificate, failing.host().c_str());
    return true;
}

Result<std::unique_ptr<WebContext>> WebContext::create(const WebContextConfig& config, DevelopmentCa development_ca) {
    auto data_home = xdg_dir("XDG_DATA_HOME", ".local/share");
    if (!data_home) return fail(data_home.error());
    auto cache_home = xdg_dir("XDG_CACHE_HOME", ".cache");
    if (!cache_home) return fail(cache_home.error());
    // The engine creates its files with the process's umask; the folders holding them are private.
    const auto data_dir = *data_home / config.identifier;
    const auto cache_dir = *cache_home / config.identifier;
    if (auto made = make_private_dir(data_dir); !made) return fail(made.error());
    if (auto made = make_private_dir(cache_dir); !made) return fail(made.error());

    const auto web_data = data_dir / "web";
    const auto web_cache = cache_dir / "web";
    const auto cookie_file = web_data / "cookies.sqlite";
    // The engine makes its own folders and files with the umask (0755, 0644); these are made
    // private first. SQLite gives its journal files the database file's mode.
    if (auto made = make_private_dir(web_data); !made) return fail(made.error());
    if (auto made = make_private_dir(web_cache); !made) return fail(made.error());
    // A cookie store that is no file (a folder, a link) is left where it is, for the user to look
    // at: the run keeps its cookies in memory instead, and starts signed out.
    const bool cookies_kept = make_private_file(cookie_file).has_value();
    auto manager = adopt(webkit_website_data_manager_new("base-data-directory", web_data.c_str(),
                                                         "base-cache-directory", web_cache.c_str(), nullptr));
    webkit_website_data_manager_set_tls_errors_policy(manager.get(), WEBKIT_TLS_ERRORS_POLICY_FAIL);
    webkit_website_data_manager_set_persistent_credential_storage_enabled(manager.get(), FALSE);
    // Without persistent storage no cookie would outlive the run.
    if (cookies_kept) {
        webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager.get()),
                                                     cookie_file.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    }

    std::unique_ptr<WebContext> context(new WebContext);
    context->m_context = adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
    // Off by default in this API; it must be on before the first web process starts.
    webkit_web_context_set_sandbox_enabled(context->get(), TRUE);
    register_builtin_scheme(context->get(), config.assets, config.content_security_policy);

    // Pages follow the desktop's language, as the rest of the desktop does.
    const auto& languages = config.preferred_languages;
    if (!languages.empty()) {
        std::vector<const char*> preferred;
        for (const auto& language : languages) preferred.push_back(language.c_str());
        preferred.push_back(nullptr);
        webkit_web_context_set_preferred_languages(context->get(), preferred.data());
    }
    context->m_spelling = view::spelling_languages(languages);

    context->m_settings = adopt(webkit_settings_new_with_settings(
        "enable-developer-extras", config.developer_tools ? TRUE : FALSE, "javascript-can-open-windows-automatically",
        FALSE, "allow-file-access-from-file-urls", FALSE, "allow-universal-access-from-file-urls", FALSE,
        "allow-top-navigation-to-data-urls", FALSE, "javascript-can-access-clipboard", FALSE,
        "enable-write-console-messages-to-stdout", FALSE, nullptr));
    // Without a GPU, accelerated compositing only moves the same software drawing through a
    // software GL driver. Painting directly keeps CSS transforms and animations, canvas and WebGL
    // working and saves the web process about 70 MiB.
    if (!view::has_render_node()) {
        webkit_settings_set_hardware_acceleration_policy(context->m_settings.get(),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    if (const auto risky = risky_engine_settings(context->m_settings.get(), manager.get(), config.developer_tools);
        !risky.empty()) {
        std::string names;
        for (const auto& name : risky) names += (names.empty() ? "" : ", ") + name;
        return fail("engine settings that must stay off are on: " + names);
    }
    context->m_development_ca = std::move(development_ca);
    context->m_freeze_prototype = config.freeze_prototype;
    // Without a list the engine asks again after every start, and a page sees "default" until it
    // does, although the answer is already known.
    context->m_notifications_granted = config.notifications_granted;
    context->m_connections.connect(context->get(), "initialize-notification-permissions",
                                   &WebContext::initialize_notification_permissions, context.get());
    return context;
}

void WebContext::initialize_notification_permissions(WebKitWebContext* context, WebContext* self) {
    GList* granted = nullptr;
    for (const auto& origin : self->m_notifications_granted) {
        if (WebKitSecurityOrigin* security = webkit_security_origin_new_for_uri(origin.c_str()))
            granted = g_list_prepend(granted, security);
    }
    // Every other origin asks, and the permission rule answers; the engine has no way to name them all.
    webkit_web_context_initialize_notification_permissions(context, granted, nullptr);
    g_list_free_full(granted, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
}

void WebContext::check_spelling() {
    if (m_spelling.empty()) return;  // on already
    std::vector<const char*> dictionaries;
    for (const auto& dictionary : m_spelling) dictionaries.push_back(dictionary.c_str());
    dictionaries.push_back(nullptr);
    webkit_web_context_set_spell_checking_enabled(get(), TRUE);
    webkit_web_context_set_spell_checking_languages(get(), dictionaries.data());
    m_spelling.clear();
}

}  // namespace karvo::shell::gtk
