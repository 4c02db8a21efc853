#include "shell/gtk/appearance.hpp"

#include <gtk/gtk.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "view/appearance.hpp"

namespace karvo::shell::gtk {
namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* settings_interface = "org.freedesktop.portal.Settings";
constexpr const char* appearance_namespace = "org.freedesktop.appearance";
constexpr const char* color_scheme_key = "color-scheme";
// A portal that hangs must not leave a call open for the whole run.
constexpr int call_timeout_ms = 5000;

struct VariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// The colour scheme in a setting's value: "u", or "v" holding it (Read wraps its answer once more
// than ReadOne does, and some portals wrap it twice).
std::optional<std::uint32_t> choice_in(GVariant* value) {
    Variant held(g_variant_ref(value));
    for (int depth = 0; depth < 3 && g_variant_is_of_type(held.get(), G_VARIANT_TYPE_VARIANT); ++depth) {
        held.reset(g_variant_get_variant(held.get()));
    }
    if (!g_variant_is_of_type(held.get(), G_VARIANT_TYPE_UINT32)) return std::nullopt;
    return g_variant_get_uint32(held.get());
}

}  // namespace

DesktopAppearance::DesktopAppearance(GDBusConnection* bus) {
    GtkSettings* settings = gtk_settings_get_default();
    if (bus == nullptr || settings == nullptr) return;
    gboolean configured = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &configured, nullptr);
    m_configured_dark = configured != FALSE;
    m_bus = retain(bus);
    m_cancel = adopt(g_cancellable_new());
    m_subscription = g_dbus_connection_signal_subscribe(
        bus, portal_name, settings_interface, "SettingChanged", portal_path, appearance_namespace,
        G_DBUS_SIGNAL_FLAGS_NONE, &DesktopAppearance::setting_changed, this, nullptr);
    read("ReadOne");
}

DesktopAppearance::~DesktopAppearance() {
    if (m_cancel) g_cancellable_cancel(m_cancel.get());
    if (m_subscription != 0) g_dbus_connection_signal_unsubscribe(m_bus.get(), m_subscription);
}

void DesktopAppearance::read(const char* method) {
    // The call's data outlives this object when it is cancelled: it is freed by the completion,
    // which touches nothing else then.
    const auto completion = on_completion([self = this, method, cancel = m_cancel](GObject* bus, GAsyncResult* result) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
        if (g_cancellable_is_cancelled(cancel.get())) {
            if (reply) g_variant_unref(reply);
            if (error) g_error_free(error);
            return;
        }
        guarded([&] { self->answered(method, reply, error); });
        if (reply) g_variant_unref(reply);
        if (error) g_error_free(error);
    });
    g_dbus_connection_call(m_bus.get(), portal_name, portal_path, settings_interface, method,
                           g_variant_new("(ss)", appearance_namespace, color_scheme_key), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, m_cancel.get(), completion.callback,
                           completion.data);
}

void DesktopAppearance::answered(const char* method, GVariant* reply, GError* error) {
    if (m_changed) return;  // the change that came meanwhile is newer
    if (error != nullptr) {
        // Portals before ReadOne know only Read.
        if (std::string(method) == "ReadOne" && g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) {
            read("Read");
        }
        return;  // no portal, or no such setting: GTK alone decides
    }
    const Variant value(g_variant_get_child_value(reply, 0));
    if (const auto choice = choice_in(value.get())) apply(choice);
}

void DesktopAppearance::setting_changed(GDBusConnection*, const char*, const char*, const char*, const char*,
                                        GVariant* parameters, gpointer data) {
    auto* self = static_cast<DesktopAppearance*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
    const char* name_space = nullptr;
    const char* key = nullptr;
    GVariant* value = nullptr;
    g_variant_get(parameters, "(&s&sv)", &name_space, &key, &value);
    const Variant held(value);
    if (std::string(name_space) != appearance_namespace || std::string(key) != color_scheme_key) return;
    self->m_changed = true;
    guarded([&] { self->apply(choice_in(held.get())); });
}

void DesktopAppearance::apply(std::optional<std::uint32_t> choice) {
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr) return;
    // GTK_THEME names the theme GTK really draws with; the setting keeps the configured name.
    std::string theme;
    if (const char* forced = std::getenv("GTK_THEME")) {
        theme = forced;
    } else {
        char* name = nullptr;
        g_object_get(settings, "gtk-theme-name", &name, nullptr);
        theme = name ? name : "";
        g_free(name);
    }
    const bool dark = view::color_scheme(choice, theme, m_configured_dark) == view::ColorScheme::Dark;
    gboolean now = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &now, nullptr);
    if ((now != FALSE) != dark) g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
}

}  // namespace karvo::shell::gtk
