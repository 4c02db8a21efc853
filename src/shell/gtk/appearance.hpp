#pragma once

// The desktop's light/dark choice, followed while the program runs. GTK 3 reads only its theme
// name and settings.ini; the choice the desktop's own switch makes is published by the settings
// portal (org.freedesktop.portal.Settings, "org.freedesktop.appearance" "color-scheme"). This
// reads it once, without waiting for the answer, listens for its changes, and sets GTK's
// "gtk-application-prefer-dark-theme" from it (view/appearance.hpp decides): GTK's own widgets
// follow that setting, and the web engine turns it into the pages' "prefers-color-scheme".

#include <gio/gio.h>

#include <cstdint>
#include <optional>
#include <string>

#include "shell/gtk/glib.hpp"

namespace karvo::shell::gtk {

class DesktopAppearance {
public:
    // On the UI thread once GTK has started. No bus, or no portal on it: GTK alone decides, as
    // without this.
    explicit DesktopAppearance(GDBusConnection* bus);
    ~DesktopAppearance();
    DesktopAppearance(const DesktopAppearance&) = delete;
    DesktopAppearance& operator=(const DesktopAppearance&) = delete;

private:
    static void setting_changed(GDBusConnection*, const char* sender, const char* path, const char* interface,
                                const char* signal, GVariant* parameters, gpointer self);
    void read(const char* method);
    void answered(const char* method, GVariant* reply, GError* error);
    void apply(std::optional<std::uint32_t> choice);

    GRef<GDBusConnection> m_bus;
    GRef<GCancellable> m_cancel;
    guint m_subscription = 0;
    bool m_configured_dark = false;  // settings.ini's preference, before the portal's
    bool m_changed = false;          // a change has come: a late first answer is stale
};

}  // namespace karvo::shell::gtk
