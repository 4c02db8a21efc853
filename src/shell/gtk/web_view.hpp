#pragma once

// A window's web view: how it is made, and what its signals tell the program (page loads,
// navigation decisions, pop-ups, permissions, address changes, failed loads, TLS).

#include <webkit2/webkit2.h>

#include <string>

#include "shell/gtk/glib.hpp"
#include "shell/gtk/web_context.hpp"
#include "shell/shell.hpp"
#include "view/navigation_ledger.hpp"

namespace karvo::shell::gtk {

struct WindowEntry;

// What the program asked to hear of the view, and the state its signals share.
struct WebViewState {
    PageLoadHandler on_page_load;
    NavigationHandler on_navigation;
    NewWindowHandler on_new_window;
    PermissionHandler on_permission;
    AddressHandler on_address;
    DownloadHandler on_download;
    LoadFailedHandler on_load_failed;
    WebProcessEndedHandler on_web_process_ended;
    bool show_when_ready = false;  // a pop-up waits for the engine's ready-to-show
    // What the view's signals tell the window's rules, kept between signals.
    view::NavigationLedger ledger;
    // The actions of the program's own context-menu items.
    GRef<GSimpleActionGroup> menu_actions;
};

// A new view for the window described by `spec`. A pop-up's view is made related to its opener's
// (`opener`): the engine requires that, and the pop-up then shares the opener's session and
// content (scripts, message handlers). Any other view gets a content manager of its own with the
// prototype freeze (in every frame) and the window's scripts.
WebKitWebView* create_web_view(const WebContext& context, const WindowSpec& spec, WebKitWebView* opener);

// A view for the next window that is not a pop-up, made before that window is asked for: its web
// process starts now, by a first navigation that the view refuses itself, so nothing of it commits
// and the engine keeps the process for whatever the view loads first, of any origin. The window
// that takes it gives it its scripts (take_spare_web_view) and then its first page.
GRef<WebKitWebView> create_spare_web_view(const WebContext& context);
void take_spare_web_view(WebKitWebView* spare, const WindowSpec& spec);

// Connects the view's signals to the window's entry, and the window's rules to its ledger.
void watch_web_view(WindowEntry& entry);

// Whether the window takes a download the engine has started for its view: one it took at its
// response, or a link's that the window's download rule accepts now.
bool accept_download(WindowEntry& entry, WebKitDownload* download);

// The user chose to save the file at `uri` (a link's, an image's) other than by following it:
// when the window's download rule takes it, the engine downloads it.
void save_chosen_file(WindowEntry& entry, const std::string& uri);

// Loads `address` as the program's own navigation, after the engine's error page if one is coming.
void load_address(WindowEntry& entry, const std::string& address);

// Leaves the page shown as the only entry of the view's back and forward list; the page itself
// stays as it is, unloaded. False when the engine's session state is in a form this code does not
// know, and the list is left alone.
bool forget_history(WebKitWebView* view);

}  // namespace karvo::shell::gtk
