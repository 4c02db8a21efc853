#include "shell/gtk/window.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "shell/gtk/cookies.hpp"
#include "view/appearance.hpp"

namespace karvo::shell::gtk {
namespace {

// The window system counts in ints: a size or place beyond their range (or not a number at all)
// is brought into it rather than converted into undefined behaviour.
int to_pixels(double logical) {
    constexpr double limit = 32767;
    if (std::isnan(logical)) return 0;
    return static_cast<int>(std::clamp(std::round(logical), -limit, limit));
}

// The content of a window of fixed size: it asks for the size it is given and no more. A window
// that cannot be resized takes its content's natural size, and a web view's natural height is its
// page's: without this a page that had loaded before its window showed would stretch the window.
struct PinnedBin {
    GtkBin parent;
};
struct PinnedBinClass {
    GtkBinClass parent_class;
};
G_DEFINE_TYPE(PinnedBin, pinned_bin, GTK_TYPE_BIN)

void pinned_bin_measure(GtkWidget* bin, GtkOrientation orientation, int* minimum, int* natural) {
    int least = 0;
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(bin));
    if (child != nullptr && gtk_widget_get_visible(child)) {
        if (orientation == GTK_ORIENTATION_HORIZONTAL) {
            gtk_widget_get_preferred_width(child, &least, nullptr);
        } else {
            gtk_widget_get_preferred_height(child, &least, nullptr);
        }
    }
    *minimum = *natural = least;
}

void pinned_bin_preferred_width(GtkWidget* bin, int* minimum, int* natural) {
    pinned_bin_measure(bin, GTK_ORIENTATION_HORIZONTAL, minimum, natural);
}

void pinned_bin_preferred_height(GtkWidget* bin, int* minimum, int* natural) {
    pinned_bin_measure(bin, GTK_ORIENTATION_VERTICAL, minimum, natural);
}

void pinned_bin_size_allocate(GtkWidget* bin, GtkAllocation* allocation) {
    gtk_widget_set_allocation(bin, allocation);
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(bin));
    if (child != nullptr && gtk_widget_get_visible(child)) gtk_widget_size_allocate(child, allocation);
}

void pinned_bin_class_init(PinnedBinClass* type) {
    auto* widget = GTK_WIDGET_CLASS(type);
    widget->get_preferred_width = pinned_bin_preferred_width;
    widget->get_preferred_height = pinned_bin_preferred_height;
    widget->size_allocate = pinned_bin_size_allocate;
}

void pinned_bin_init(PinnedBin* bin) { gtk_widget_set_has_window(GTK_WIDGET(bin), FALSE); }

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

WebKitCookieManager* cookie_manager(WebKitWebView* view) {
    return webkit_website_data_manager_get_cookie_manager(webkit_web_view_get_website_data_manager(view));
}

// The GTK side of each window request; the shell's hop has brought it onto the UI thread.
class GtkNativeWindow final : public NativeWindow {
public:
    explicit GtkNativeWindow(WindowEntry& entry) : m_entry(entry) {}

    Status unminimize() override {
        gtk_window_deiconify(m_entry.window);
        return {};
    }
    Status show() override {
        gtk_widget_show(GTK_WIDGET(m_entry.window));
        return {};
    }
    Status focus() override {
        if (gtk_widget_get_visible(GTK_WIDGET(m_entry.window))) gtk_window_present(m_entry.window);
        return {};
    }
    Status close() override {
        // The window may go at once, and this object with its entry: nothing of it is touched after.
        close_window(m_entry.window);
        return {};
    }
    Status navigate(const Url& url) override {
        load_address(m_entry, url.str());
        return {};
    }
    Status reload() override {
        if (const char* uri = webkit_web_view_get_uri(m_entry.view)) webkit_web_view_load_uri(m_entry.view, uri);
        return {};
    }
    Status listen(WindowEventHandler handler) override {
        m_entry.placement.on_event = std::move(handler);
        return {};
    }
    Status watch_navigation(AddressHandler on_address, LoadFailedHandler on_failed) override {
        m_entry.web.on_address = std::move(on_address);
        m_entry.web.on_load_failed = std::move(on_failed);
        return {};
    }
    Status set_cookie(const Cookie& cookie) override {
        add_cookie(cookie_manager(m_entry.view), cookie);
        return {};
    }
    Status show_location(const std::optional<LocationBar>& bar) override {
        m_entry.site->show(bar);
        return {};
    }
    Status forget_history() override {
        if (!gtk::forget_history(m_entry.view)) return fail("the engine's history could not be cut down");
        return {};
    }

    bool is_visible() override { return gtk_widget_get_visible(GTK_WIDGET(m_entry.window)) != FALSE; }
    Result<Url> url() override {
        const char* uri = webkit_web_view_get_uri(m_entry.view);
        auto parsed = Url::parse(uri ? uri : "");
        if (!parsed) return fail(Error::Code::InvalidAddress, std::string("unreadable address: ") + (uri ? uri : ""));
        return *parsed;
    }
    bool is_maximized() override { return gtk_window_is_maximized(m_entry.window) != FALSE; }
    // Minimized is the iconified state; a minimized window still counts as visible.
    bool is_minimized() override { return has_state(GDK_WINDOW_STATE_ICONIFIED); }
    bool is_fullscreen() override { return has_state(GDK_WINDOW_STATE_FULLSCREEN); }
    double scale_factor() override { return static_cast<double>(scale()); }
    PhysicalPosition outer_position() override {
        int x = 0, y = 0;
        gtk_window_get_position(m_entry.window, &x, &y);  // the frame's corner, logical pixels
        return {x * scale(), y * scale()};
    }
    PhysicalSize inner_size() override {
        int width = 0, height = 0;
        gtk_window_get_size(m_entry.window, &width, &height);  // the content, logical pixels
        return {width * scale(), height * scale()};
    }
    void cookies(const Url& url, Answer<std::vector<Cookie>> answer) override {
        read_cookies(cookie_manager(m_entry.view), url.str(), std::move(answer));
    }

private:
    bool has_state(GdkWindowState state) const {
        GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(m_entry.window));
        return window != nullptr && (gdk_window_get_state(window) & state) != 0;
    }
    int scale() const { return gtk_widget_get_scale_factor(GTK_WIDGET(m_entry.window)); }

    WindowEntry& m_entry;
};

}  // namespace

WindowEntry::WindowEntry(WindowOwner& owner, WindowId id, std::string label)
    : owner(owner), id(id), label(std::move(label)), native(std::make_unique<GtkNativeWindow>(*this)) {}

WindowEntry::~WindowEntry() {
    if (placement.report_source != 0) g_source_remove(placement.report_source);
}

GtkWindow* create_gtk_window(GtkApplication* app, const WindowSpec& spec, GtkWidget* content) {
    auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_application(window, app);
    gtk_window_set_title(window, spec.title.c_str());
    gtk_window_set_resizable(window, spec.resizable);
    if (spec.inner_size && !spec.resizable) {
        // A window that cannot be resized takes the size its content asks for.
        GtkWidget* pinned = GTK_WIDGET(g_object_new(pinned_bin_get_type(), nullptr));
        gtk_widget_set_size_request(pinned, std::max(1, to_pixels(spec.inner_size->width)),
                                    std::max(1, to_pixels(spec.inner_size->height)));
        gtk_container_add(GTK_CONTAINER(pinned), content);
        gtk_widget_show(pinned);
        content = pinned;
    } else if (spec.inner_size) {
        gtk_window_set_default_size(window, std::max(1, to_pixels(spec.inner_size->width)),
                                    std::max(1, to_pixels(spec.inner_size->height)));
    }
    gtk_container_add(GTK_CONTAINER(window), content);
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

void grow_with_text(WindowSpec& spec, WebKitWebView* view) {
    // A window the user can resize is left as it is asked for: the user makes it larger if need be.
    if (spec.resizable || !spec.inner_size) return;
    GdkScreen* screen = gdk_screen_get_default();
    GdkDisplay* display = gdk_display_get_default();
    if (screen == nullptr || display == nullptr) return;
    // GDK's text resolution holds both the desktop's text scale (gtk-xft-dpi) and GDK_DPI_SCALE; the
    // engine draws pages larger by the same factor.
    const double scale = view::text_scale(gdk_screen_get_resolution(screen));
    shell::LogicalSize work_area;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (monitor != nullptr) {
        GdkRectangle area;
        gdk_monitor_get_workarea(monitor, &area);
        work_area = {double(area.width), double(area.height)};
    }
    const auto grown = view::grow_with_text(*spec.inner_size, scale, work_area);
    spec.inner_size = grown.size;
    if (grown.page_zoom != 1) webkit_web_view_set_zoom_level(view, grown.page_zoom);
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
