#pragma once

// The command bridge between the built-in pages and the program: a page calls
// `__KARVO_INTERNALS__.invoke(command, args)`, the call travels as a script message to the
// window's own content manager, is checked against the commands and capabilities, runs on a
// worker, and its result or refusal settles the page's promise.

#include <webkit2/webkit2.h>

#include <memory>
#include <vector>

#include "shell/command_guard.hpp"
#include "shell/gtk/glib.hpp"
#include "shell/gtk/ui_queue.hpp"
#include "shell/shell.hpp"

namespace karvo::shell::gtk {

class CommandBridge;

// One window's end of the bridge. Script messages carry no sender: the window's own content
// manager is what makes a message this window's, so each window that has the bridge has its own.
class BridgeEndpoint {
public:
    BridgeEndpoint(CommandBridge& bridge, WebKitUserContentManager* content, WebKitWebView* view, Window window);

private:
    static gboolean received(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             BridgeEndpoint* self);

    CommandBridge& m_bridge;
    WebKitWebView* m_view;  // the window's view, which outlives this endpoint
    Window m_window;
    SignalConnections m_connections;
};

class CommandBridge {
public:
    CommandBridge(Shell& shell, UiThread& ui, std::vector<Command> commands, std::vector<Capability> capabilities);

    // Gives the window's content manager the page side of the bridge (on built-in pages of its top
    // frame only) and the message handler; the endpoint stays with the window.
    std::unique_ptr<BridgeEndpoint> attach(WebKitUserContentManager* content, WebKitWebView* view, Window window);

private:
    friend class BridgeEndpoint;
    // Checks and runs one call; `reply` settles the page's promise.
    void call(const Window& window, WebKitWebView* view, JSCValue* message, WebKitScriptMessageReply* reply);

    Shell& m_shell;
    UiThread& m_ui;
    std::vector<Command> m_commands;
    std::vector<Capability> m_capabilities;
};

}  // namespace karvo::shell::gtk
