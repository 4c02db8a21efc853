#include "shell/gtk/window.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace karvo::shell::gtk {
namespace {

// The window system counts in ints: a size or place beyond their range (or not a number at all)
// is brought into it rather than converted into undefined behaviour.
int to_pixels(double logical) {
    constexpr double limit = 32767;
    if (std::isnan(logical)) return 0;
    return static_cast<int>(std::clamp(std::round(logical), -limit, limit));
}

// A window that must not be maximized offers the window manager every function but that one.
void realize_without_maximize(GtkWidget* widget, WindowEntry*) {
    const bool resizable = gtk_window_get_resizable(GTK_WINDOW(widget));
    gdk_window_set_functions(gtk_widget_get_window(widget),
                             static_cast<GdkWMFunction>(GDK_FUNC_MOVE | GDK_FUNC_MINIMIZE | GDK_FUNC_CLOSE |
                                                        (resizable ? GDK_FUNC_RESIZE : 0)));
}

void tell(WindowEntry* entry, WindowEvent event) {
    if (!entry->placement.on_event) return;
    // The listener may replace itself; the copy keeps this call alive.
    const WindowEventHandler handler = entry->placement.on_event;
    guarded([&] { handler(entry->handle(), event); });
}

gboolean report_placement(gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    auto& placement = entry->placement;
    placement.report_source = 0;
    const bool resized = std::exchange(placement.resized_pending, false);
    const bool moved = std::exchange(placement.moved_pending, false);
    WindowOwner& owner = entry->owner;
    const WindowId id = entry->id;
    if (resized) tell(entry, WindowEvent::Resized);
    // The listener may have closed the window; its entry is then gone.
    if (moved && (entry = owner.find_window(id)) != nullptr) tell(entry, WindowEvent::Moved);
    return G_SOURCE_REMOVE;
}

enum class Change { Resized, Moved, Both };

void placement_changed(WindowEntry* entry, Change change) {
    auto& placement = entry->placement;
    placement.resized_pending = placement.resized_pending || change != Change::Moved;
    placement.moved_pending = placement.moved_pending || change != Change::Resized;
    if (placement.report_source == 0) placement.report_source = g_idle_add(&report_placement, entry);
}

gboolean mapped(GtkWidget*, GdkEvent*, WindowEntry* entry) {
    entry->placement.mapped = true;
    return FALSE;
}

gboolean unmapped(GtkWidget*, GdkEvent*, WindowEntry* entry) {
    entry->placement.mapped = false;
    entry->placement.last_configure.reset();
    return FALSE;
}

gboolean configured(GtkWidget*, GdkEventConfigure* event, WindowEntry* entry) {
    if (!entry->placement.mapped) return FALSE;
    const GdkRectangle now{event->x, event->y, event->width, event->height};
    const auto before = std::exchange(entry->placement.last_configure, now);
    const bool resized = !before || before->width != now.width || before->height != now.height;
    const bool moved = !before || before->x != now.x || before->y != now.y;
    if (resized || moved)
        placement_changed(entry, resized && moved ? Change::Both : resized ? Change::Resized : Change::Moved);
    return FALSE;
}

gboolean state_changed(GtkWidget*, GdkEventWindowState* event, WindowEntry* entry) {
    constexpr auto placement = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_FULLSCREEN;
    if ((event->changed_mask & placement) != 0) placement_changed(entry, Change::Resized);
    return FALSE;
}

gboolean delete_requested(GtkWidget*, GdkEvent*, WindowEntry* entry) {
    tell(entry, WindowEvent::CloseRequested);
    return FALSE;  // the close goes ahead
}

void destroyed(GtkWidget*, WindowEntry* entry) {
    tell(entry, WindowEvent::Destroyed);
    entry->owner.forget_window(entry->id);  // deletes `entry`, which disconnects its handlers
}

}  // namespace

WindowEntry::~WindowEntry() {
    if (placement.report_source != 0) g_source_remove(placement.report_source);
}

GtkWindow* create_gtk_window(GtkApplication* app, const WindowSpec& spec, GtkWidget* content) {
    auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_application(window, app);
    gtk_window_set_title(window, spec.title.c_str());
    gtk_container_add(GTK_CONTAINER(window), content);
    gtk_window_set_resizable(window, spec.resizable);
    if (spec.inner_size) {
        const int width = std::max(1, to_pixels(spec.inner_size->width));
        const int height = std::max(1, to_pixels(spec.inner_size->height));
        // A window that cannot be resized takes the size its content asks for.
        if (spec.resizable) {
            gtk_window_set_default_size(window, width, height);
        } else {
            gtk_widget_set_size_request(content, width, height);
        }
    }
    if (spec.min_inner_size) {
        GdkGeometry geometry{};
        geometry.min_width = to_pixels(spec.min_inner_size->width);
        geometry.min_height = to_pixels(spec.min_inner_size->height);
        gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    if (spec.centred) {
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    } else if (spec.position) {
        gtk_window_move(window, to_pixels(spec.position->x), to_pixels(spec.position->y));
    }
    if (spec.maximized) gtk_window_maximize(window);
    return window;
}

void watch_window(WindowEntry& entry) {
    auto& connections = entry.connections;
    GtkWindow* window = entry.window;
    if (!entry.maximizable) connections.connect(window, "realize", &realize_without_maximize, &entry);
    connections.connect(window, "destroy", &destroyed, &entry);
    connections.connect(window, "map-event", &mapped, &entry);
    connections.connect(window, "unmap-event", &unmapped, &entry);
    connections.connect(window, "configure-event", &configured, &entry);
    connections.connect(window, "window-state-event", &state_changed, &entry);
    connections.connect(window, "delete-event", &delete_requested, &entry);
}

void close_window(GtkWindow* window) {
    if (gtk_widget_get_realized(GTK_WIDGET(window))) {
        gtk_window_close(window);
        return;
    }
    // gtk_window_close() ignores a window that was never shown.
    GdkEvent* event = gdk_event_new(GDK_DELETE);
    gboolean kept = FALSE;
    g_signal_emit_by_name(window, "delete-event", event, &kept);
    gdk_event_free(event);
    if (!kept) gtk_widget_destroy(GTK_WIDGET(window));
}

}  // namespace karvo::shell::gtk
