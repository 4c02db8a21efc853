#pragma once

// The command bridge between the built-in pages and the program: a page calls
// `__KARVO_INTERNALS__.invoke(command, args)`, the call travels as JSON text in a POST to the
// built-in scheme's call path, is checked against the calling view, its page, the commands and the
// capabilities, runs on a worker, and its result or refusal settles the page's promise. Nothing of
// a call becomes a JavaScript value in this process, so the engine's JavaScript machine is never
// started here.

#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "shell/command_guard.hpp"
#include "shell/gtk/builtin_scheme.hpp"
#include "shell/gtk/glib.hpp"
#include "shell/gtk/ui_queue.hpp"
#include "shell/shell.hpp"

namespace karvo::shell::gtk {

class CommandBridge;

// One window's end of the bridge: while it lives, the built-in pages of the window's view may call.
class BridgeEndpoint {
public:
    BridgeEndpoint(CommandBridge& bridge, WebKitWebView* view) : m_bridge(bridge), m_view(view) {}
    ~BridgeEndpoint();
    BridgeEndpoint(const BridgeEndpoint&) = delete;
    BridgeEndpoint& operator=(const BridgeEndpoint&) = delete;

private:
    CommandBridge& m_bridge;
    WebKitWebView* m_view;
};

class CommandBridge {
public:
    // Takes the calls that arrive on `route` until it goes.
    CommandBridge(Shell& shell, UiThread& ui, std::shared_ptr<CallRoute> route, std::vector<Command> commands,
                  std::vector<Capability> capabilities);
    ~CommandBridge();
    CommandBridge(const CommandBridge&) = delete;
    CommandBridge& operator=(const CommandBridge&) = delete;

    // Gives the window's content manager the page side of the bridge (on built-in pages of its top
    // frame only) and lets the view's built-in pages call while the endpoint lives.
    std::unique_ptr<BridgeEndpoint> attach(WebKitUserContentManager* content, WebKitWebView* view, Window window);

private:
    friend class BridgeEndpoint;
    // One request to the call path, from any page of any view: only a POST from a built-in page,
    // in a view with an endpoint, is a call.
    void take(WebKitURISchemeRequest* request);
    // Checks and runs one call; its answer finishes `request`.
    void call(const Window& window, CallingPage calling, std::string_view body, WebKitURISchemeRequest* request);

    Shell& m_shell;
    UiThread& m_ui;
    std::shared_ptr<CallRoute> m_route;
    std::vector<Command> m_commands;
    std::vector<Capability> m_capabilities;
    std::map<WebKitWebView*, Window> m_views;  // the views with an endpoint
};

}  // namespace karvo::shell::gtk
