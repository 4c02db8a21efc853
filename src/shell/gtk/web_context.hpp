#pragma once

// The one web context of the program: its website data manager (one cookie store for every
// window, kept on disk in private folders), the web process sandbox, the TLS rules, the built-in
// scheme, the pages' languages and the settings every web view starts from.

#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "base/url.hpp"
#include "shell/gtk/builtin_scheme.hpp"
#include "shell/gtk/glib.hpp"

namespace karvo::shell::gtk {

// Development builds trust one more CA, for some hosts only. The engine has no way to add a
// trusted root, so a certificate it refused is checked against that CA and then allowed for the
// host it was presented for. The CA is read and applied as the service calls do
// (platform/certificates.hpp).
class DevelopmentCa {
public:
    // No PEM: nothing more is trusted.
    static Result<DevelopmentCa> parse(const std::string& pem, std::vector<std::string> hosts);

    // True when the certificate refused for `failing` is the CA's for one of its hosts; it is then
    // allowed for that host and the load can be made again.
    bool allow(WebKitWebContext* context, const Url& failing, GTlsCertificate* certificate) const;

private:
    std::vector<GRef<GTlsCertificate>> m_cas;
    std::vector<std::string> m_hosts;
};

struct WebContextConfig {
    std::string identifier;  // names the per-user data and cache folders
    AssetLookup assets;
    std::string content_security_policy;
    // Language tags, most preferred first: what pages are asked in (none: the engine's default)
    // and, once spell checking is on, the dictionaries.
    std::vector<std::string> preferred_languages;
    bool developer_tools = false;
    // Freezes Object.prototype before any script of any page runs, in every frame of every window.
    bool freeze_prototype = true;
    // Origins (scheme://host[:port]) whose pages may notify without asking.
    std::vector<std::string> notifications_granted;
};

class WebContext {
public:
    // Call on the UI thread once GTK has started, before the first web view.
    static Result<std::unique_ptr<WebContext>> create(const WebContextConfig& config, DevelopmentCa development_ca);

    WebKitWebContext* get() const { return m_context.get(); }
    WebKitSettings* settings() const { return m_settings.get(); }
    const DevelopmentCa& development_ca() const { return m_development_ca; }
    bool freeze_prototype() const { return m_freeze_prototype; }
    // Text fields are checked from now on, in the desktop's languages with the system's
    // dictionaries (a missing one checks nothing). Not at start: the dictionaries cost memory that
    // the sign-in page, with its e-mail and password fields, has no use for.
    void check_spelling();

private:
    WebContext() = default;
    // What pages see as Notification.permission before they ask.
    static void initialize_notification_permissions(WebKitWebContext* context, WebContext* self);

    GRef<WebKitWebContext> m_context;
    GRef<WebKitSettings> m_settings;
    DevelopmentCa m_development_ca;
    bool m_freeze_prototype = true;
    std::vector<std::string> m_spelling;  // the dictionaries, until spell checking is on
    std::vector<std::string> m_notifications_granted;
    SignalConnections m_connections;
};

}  // namespace karvo::shell::gtk
