/*
 * Sends pages' notifications to the desktop's notification server over D-Bus and keeps an entry
 * for those it has answered, under the id from its answer. `show` starts the call without waiting,
 * and the reply reaches `sent`, which files the entry. After that either side can end it: the page
 * through its "closed" signal, the server through a bus signal that arrives in `signalled`. A
 * click also arrives there and goes on to `clicked`, which raises the window and then tells the
 * page. These callbacks share the entries without a lock, so everything runs on the UI thread.
 */
#include "shell/gtk/notifications.hpp"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <utility>

namespace karvo::shell::gtk {
namespace {

constexpr const char* server_name = "org.freedesktop.Notifications";
constexpr const char* server_path = "/org/freedesktop/Notifications";
constexpr const char* server_interface = "org.freedesktop.Notifications";
constexpr const char* default_action = "default";  // the click on the notification itself
// Limits the wait for the server's reply, not how long a notification stays on screen.
constexpr int call_timeout_ms = 5000;

// The window system's current time: a window brought forward with it counts as brought forward by
// the user's latest action, which the window manager's focus-stealing prevention lets through.
guint32 current_time(GtkWindow* window) {
#ifdef GDK_WINDOWING_X11
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
    // GTK built with X11 support may still run on another backend, so the window's type is checked
    // at run time. Before the window is realized there is no native window to ask.
    if (native != nullptr && GDK_IS_X11_WINDOW(native)) return gdk_x11_get_server_time(native);
#endif
    (void)window;
    return GDK_CURRENT_TIME;
}

}  // namespace

DesktopNotifications::DesktopNotifications(GDBusConnection* bus, NotificationIdentity identity, FindWindow find)
    : m_identity(std::move(identity)), m_find(std::move(find)) {
    if (bus == nullptr) return;
    m_bus = retain(bus);
    m_cancel = adopt(g_cancellable_new());
    // A null member name subscribes to every signal of the interface; `signalled` sorts them by
    // name. `this` is passed as a bare pointer, so the destructor has to end the subscription.
    m_subscription =
        g_dbus_connection_signal_subscribe(bus, server_name, server_interface, nullptr, server_path, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, &DesktopNotifications::signalled, this, nullptr);
}

DesktopNotifications::~DesktopNotifications() {
    // Calls still under way end after this object is gone; the cancelled state tells their
    // completion not to touch it. Without a bus both this and the subscription are unset.
    if (m_cancel) g_cancellable_cancel(m_cancel.get());
    if (m_subscription != 0) g_dbus_connection_signal_unsubscribe(m_bus.get(), m_subscription);
    for (auto& [id, shown] : m_shown) g_signal_handler_disconnect(shown.notification.get(), shown.closed_handler);
}

bool DesktopNotifications::show(WindowId window, WebKitNotification* notification) {
    if (!m_bus) return false;
    const char* title = webkit_notification_get_title(notification);
    const char* body = webkit_notification_get_body(notification);
    // A notification with the tag of one still shown takes its place.
    std::uint32_t replaces = 0;
    const char* tag = webkit_notification_get_tag(notification);
    // An empty tag counts as no tag. `replaces` then stays 0, which asks the server for a new
    // notification.
    if (tag != nullptr && *tag != '\0') {
        for (const auto& [id, shown] : m_shown) {
            const char* other = webkit_notification_get_tag(shown.notification.get());
            // Tags are compared within one window only: the same tag in two windows gives two
            // notifications.
            if (shown.window == window && other != nullptr && g_str_equal(other, tag)) replaces = id;
        }
    }
    // The list holds pairs of action id and label, closed by a null for the "^as" format.
    const char* actions[] = {default_action, "", nullptr};
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(m_identity.desktop_entry.c_str()));
    // The final -1 leaves the expiry time to the server. The new variant is floating and the call
    // below takes it over, so it is not released here.
    GVariant* parameters = g_variant_new("(susss^as@a{sv}i)", m_identity.app_name.c_str(), replaces,
                                         m_identity.icon.c_str(), title ? title : "", body ? body : "", actions,
                                         g_variant_builder_end(&hints), -1);
    // The completion holds its own references to the notification and the cancellable, so both
    // outlive the wait, even if this object does not.
    const auto completion = on_completion([self = this, window, notification = retain(notification),
                                           cancel = m_cancel](GObject* bus, GAsyncResult* result) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
        if (error != nullptr) {
            g_error_free(error);  // no server: nothing shows, as with the engine's own way
            return;
        }
        std::uint32_t id = 0;
        g_variant_get(reply, "(u)", &id);
        g_variant_unref(reply);
        // A reply that came in just before the cancellation carries no error, so this check must
        // stand before the first use of `self`.
        if (g_cancellable_is_cancelled(cancel.get())) return;
        guarded([&] { self->sent(window, notification, id); });
    });
    g_dbus_connection_call(m_bus.get(), server_name, server_path, server_interface, "Notify", parameters,
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, m_cancel.get(),
                           completion.callback, completion.data);
    // True means the call was started; a failure shows up only in the completion, too late for the
    // engine to take over.
    return true;
}

void DesktopNotifications::sent(WindowId window, GRef<WebKitNotification> notification, std::uint32_t id) {
    // A replacement normally comes back with the id it replaced, say 7 for 7. `emplace` would
    // leave an existing entry as it is, so the old one goes first, along with its handler.
    if (const auto replaced = m_shown.find(id); replaced != m_shown.end()) {
        g_signal_handler_disconnect(replaced->second.notification.get(), replaced->second.closed_handler);
        m_shown.erase(replaced);
    }
    Shown shown;
    shown.window = window;
    shown.closed_handler =
        g_signal_connect(notification.get(), "closed", G_CALLBACK(&DesktopNotifications::closed_by_page), this);
    shown.notification = std::move(notification);
    m_shown.emplace(id, std::move(shown));
}

void DesktopNotifications::closed_by_page(WebKitNotification* notification, DesktopNotifications* self) {
    for (const auto& [id, shown] : self->m_shown) {
        if (shown.notification.get() != notification) continue;
        // `id` refers into the entry that `forget` erases, so it is copied first.
        const std::uint32_t closing = id;
        self->forget(closing);
        self->close_on_server(closing);
        return;
    }
}

void DesktopNotifications::forget(std::uint32_t id) {
    const auto found = m_shown.find(id);
    if (found == m_shown.end()) return;
    g_signal_handler_disconnect(found->second.notification.get(), found->second.closed_handler);
    m_shown.erase(found);
}

// Nobody waits for the answer, so there is no completion and no cancellable.
void DesktopNotifications::close_on_server(std::uint32_t id) {
    g_dbus_connection_call(m_bus.get(), server_name, server_path, server_interface, "CloseNotification",
                           g_variant_new("(u)", id), nullptr, G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr,
                           nullptr, nullptr);
}

void DesktopNotifications::signalled(GDBusConnection*, const char*, const char*, const char*, const char* signal,
                                     GVariant* parameters, gpointer data) {
    auto* self = static_cast<DesktopNotifications*>(data);
    const std::string name = signal;
    // The type is checked before unpacking because `g_variant_get` requires a format that matches
    // the value.
    if (name == "ActivationToken" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        std::uint32_t id = 0;
        const char* token = nullptr;
        // "&s" borrows the text from `parameters`; storing it in the entry makes the copy that
        // lasts until the click.
        g_variant_get(parameters, "(u&s)", &id, &token);
        if (const auto found = self->m_shown.find(id); found != self->m_shown.end()) {
            found->second.activation_token = token;
        }
    } else if (name == "ActionInvoked" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        std::uint32_t id = 0;
        const char* action = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &action);
        if (std::string(action) == default_action) guarded([&] { self->clicked(id); });
    } else if (name == "NotificationClosed" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
        std::uint32_t id = 0;
        std::uint32_t reason = 0;
        g_variant_get(parameters, "(uu)", &id, &reason);
        self->forget(id);
    }
}

void DesktopNotifications::clicked(std::uint32_t id) {
    const auto found = m_shown.find(id);
    if (found == m_shown.end()) return;
    // The page's handler may close the notification, which ends its entry.
    const GRef<WebKitNotification> notification = found->second.notification;
    // The token is taken out of the entry, so it serves one click only.
    const std::string token = std::exchange(found->second.activation_token, {});
    // If the window has closed, nothing is raised but the page's notification still gets its
    // click.
    if (GtkWindow* window = m_find(found->second.window)) present(window, token);
    webkit_notification_clicked(notification.get());
}

void DesktopNotifications::present(GtkWindow* window, const std::string& activation_token) {
    gtk_window_deiconify(window);
    // The token lets the compositor (Wayland) or the window manager (startup notification) hand
    // the window the focus; without one, the current time serves.
    if (!activation_token.empty()) gtk_window_set_startup_id(window, activation_token.c_str());
    gtk_window_present_with_time(window, current_time(window));
}

}  // namespace karvo::shell::gtk
