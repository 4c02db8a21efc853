#pragma once

// A window of the shell: the GTK window, its web view, and everything the program keeps for it.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>

#include "shell/gtk/command_bridge.hpp"
#include "shell/gtk/downloads.hpp"
#include "shell/gtk/glib.hpp"
#include "shell/gtk/page_tools.hpp"
#include "shell/gtk/site_bar.hpp"
#include "shell/gtk/web_view.hpp"
#include "shell/gtk/window_owner.hpp"
#include "shell/shell.hpp"

namespace karvo::shell::gtk {

// Placement events: configure events count only once the window is mapped (before that the
// window manager has not placed it yet); the last one tells a move from a resize. Moves and
// resizes reach the listener once the events waiting now have been handled: a window manager
// reports a maximize as a new geometry first and the maximized state just after.
struct PlacementState {
    WindowEventHandler on_event;
    bool mapped = false;
    std::optional<GdkRectangle> last_configure;
    guint report_source = 0;
    bool resized_pending = false;
    bool moved_pending = false;
};

struct WindowEntry {
    WindowEntry(WindowOwner& owner, WindowId id, std::string label);
    WindowEntry(const WindowEntry&) = delete;
    WindowEntry& operator=(const WindowEntry&) = delete;
    // A window can outlive its entry (when the run ends, the shell goes and its windows stay):
    // nothing of it may reach the entry afterwards, and a report still waiting is dropped.
    ~WindowEntry();

    Window handle() const { return Window(owner.shell(), id, label); }

    WindowOwner& owner;
    const WindowId id;
    const std::string label;
    GtkWindow* window = nullptr;    // owned by GTK until destroyed
    WebKitWebView* view = nullptr;  // a child of `window`
    std::optional<WindowId> opener;  // for a window a page opened: the window of that page
    bool maximizable = true;
    std::optional<LogicalSize> min_inner_size;
    WebViewState web;
    PlacementState placement;
    std::unique_ptr<BridgeEndpoint> bridge;
    std::unique_ptr<DownloadBar> downloads;  // for a window whose downloads can be saved
    std::unique_ptr<PageTools> tools;        // for a window with page tools
    std::unique_ptr<SiteBar> site;           // above the page, hidden until asked for
    // The window as the shell's window requests reach it (made in window.cpp, where each request's
    // GTK side is written).
    std::unique_ptr<NativeWindow> native;
    SignalConnections connections;  // last: disconnected first
};

// A top-level window holding `content`, sized, placed and titled as `spec` says; not shown yet.
GtkWindow* create_gtk_window(GtkApplication* app, const WindowSpec& spec, GtkWidget* content);
// A window of fixed size (the sign-in window) is made for its page at normal text. With the desktop's
// text larger, the engine draws its page larger by as much; the window grows with it, within the
// screen (view/appearance.hpp), so that the page shows whole as it does at normal text.
void grow_with_text(WindowSpec& spec, WebKitWebView* view);

// Connects the window's events (placement, close request, destruction) to its entry.
void watch_window(WindowEntry& entry);

// Closes the window as if the user had asked: the close request first (its handlers may keep
// the window), then the window goes. Works for a window that was never shown, too.
void close_window(GtkWindow* window);

}  // namespace karvo::shell::gtk
