#pragma once

// Pages' notifications on the desktop's notification server (org.freedesktop.Notifications). The
// engine can show them itself, but it sends them without the program's icon, and a click on one
// only runs the page's handler: the window stays minimized or behind others. Here a notification
// carries the program's name, desktop entry and icon, and a click on it brings the page's window
// to the front, with the server's activation token or the current time so that the window
// manager lets it take the focus, before the page's own click handler runs.

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "shell/gtk/glib.hpp"
#include "shell/shell.hpp"

typedef struct _GtkWindow GtkWindow;

namespace karvo::shell::gtk {

struct NotificationIdentity {
    std::string app_name;       // the program's name as the server shows it
    std::string desktop_entry;  // the desktop entry's name without ".desktop"
    std::string icon;           // the icon's name in the icon theme
};

class DesktopNotifications {
public:
    // The open window of this id, on the UI thread; nullptr once it has closed.
    using FindWindow = std::function<GtkWindow*(WindowId)>;

    // On the UI thread. No bus: `show` leaves every notification to the engine.
    DesktopNotifications(GDBusConnection* bus, NotificationIdentity identity, FindWindow find);
    ~DesktopNotifications();
    DesktopNotifications(const DesktopNotifications&) = delete;
    DesktopNotifications& operator=(const DesktopNotifications&) = delete;

    // Sends the page's notification for its window; false when it is left to the engine.
    bool show(WindowId window, WebKitNotification* notification);

private:
    struct Shown {
        GRef<WebKitNotification> notification;
        WindowId window = 0;
        std::string activation_token;  // from the server, just before the click it belongs to
        gulong closed_handler = 0;
    };

    static void signalled(GDBusConnection*, const char* sender, const char* path, const char* interface,
                          const char* signal, GVariant* parameters, gpointer self);
    static void closed_by_page(WebKitNotification* notification, DesktopNotifications* self);
    void sent(WindowId window, GRef<WebKitNotification> notification, std::uint32_t id);
    void clicked(std::uint32_t id);
    void present(GtkWindow* window, const std::string& activation_token);
    void forget(std::uint32_t id);
    void close_on_server(std::uint32_t id);

    GRef<GDBusConnection> m_bus;
    GRef<GCancellable> m_cancel;
    NotificationIdentity m_identity;
    FindWindow m_find;
    guint m_subscription = 0;
    std::map<std::uint32_t, Shown> m_shown;  // by the server's id
};

}  // namespace karvo::shell::gtk
