#pragma once

// A window's web view: how it is made, and what its signals tell the program (page loads,
// navigation decisions, pop-ups, permissions, address changes, failed loads, TLS).

#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "shell/gtk/glib.hpp"
#include "shell/gtk/web_context.hpp"
#include "shell/shell.hpp"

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
    // A failed load ends with a FINISHED of its own, and only then does the engine put up its
    // error page for the failed address. That page would replace a navigation the program asks
    // for meanwhile (the offline page, say), so such a navigation waits until the error page has
    // finished, or until a load of another address has begun instead.
    enum class ErrorPage { None, FailedLoadFinishing, Coming };
    ErrorPage error_page = ErrorPage::None;
    std::string error_page_address;
    std::optional<std::string> navigation_after_error_page;

    // The user's clicks and key presses on the view, counted. Handing a target to the system uses
    // up the input that led to it, so one input sends out one address at most.
    std::uint64_t input_count = 0;
    std::uint64_t input_used = 0;
    // Web navigations on their way to the response at which they are judged, with what the engine
    // said of each when it was asked for (the newest last, a few kept).
    struct PendingNavigation {
        std::string address;
        bool user_input = false;
        bool redirect = false;
        std::uint64_t input = 0;  // the input count when it was asked for
    };
    std::deque<PendingNavigation> pending_navigations;
    // Downloads the window took at their response, still to be started by the engine.
    std::deque<std::string> approved_downloads;
    // The main frame's latest page that its rule let in: where a refused commit returns to.
    std::string allowed_address;
    std::string reported_address;  // the address last reported as the window's
    // The actions of the program's own context-menu items.
    GRef<GSimpleActionGroup> menu_actions;
};

// A new view for the window described by `spec`. A pop-up's view is made related to its opener's
// (`opener`): the engine requires that, and the pop-up then shares the opener's session and
// content (scripts, message handlers). Any other view gets a content manager of its own with the
// prototype freeze (in every frame) and the window's scripts.
WebKitWebView* create_web_view(const WebContext& context, const WindowSpec& spec, WebKitWebView* opener);

// Connects the view's signals to the window's entry.
void watch_web_view(WindowEntry& entry);

// Whether the window takes a download the engine has started for its view: one it took at its
// response, or a link's that the window's download rule accepts now.
bool accept_download(WindowEntry& entry, WebKitDownload* download);

// The user chose to save the file at `uri` (a link's, an image's) other than by following it:
// when the window's download rule takes it, the engine downloads it.
void save_chosen_file(WindowEntry& entry, const std::string& uri);

// Loads `address` as the program's own navigation, after the engine's error page if one is coming.
void load_address(WindowEntry& entry, const std::string& address);

}  // namespace karvo::shell::gtk
