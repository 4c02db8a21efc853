#include "shell/gtk/command_bridge.hpp"

#include <nlohmann/json.hpp>

#include "base/builtin_origin.hpp"

namespace karvo::shell::gtk {
namespace {

// The page side: one frozen object whose invoke() sends the call as JSON text (a message holding
// a function would never arrive) and resolves with the command's result or rejects with its refusal.
constexpr const char* page_script = R"JS((function () {
  if (location.origin !== 'app://localhost' || window.top !== window) return;
  const channel = window.webkit.messageHandlers.karvo;
  const invoke = (command, args) =>
    channel.postMessage(JSON.stringify({ cmd: String(command), args: args === undefined ? {} : args }));
  Object.defineProperty(window, '__KARVO_INTERNALS__', { value: Object.freeze({ invoke }) });
})();)JS";

constexpr const char* channel_name = "karvo";

void unref_context(JSCContext* context) { g_object_unref(context); }

// A reply kept for a command that answers later; the worker that ran the command may drop it
// last. Whoever drops it unanswered (a reply posted after the loop ended) resolves the page's
// promise with undefined. The answer is made in the JavaScript context the engine delivered the
// page's message in: a context of the program's own would start a second JavaScript machine in
// this process.
struct PendingReply {
    PendingReply(UiThread& ui, WebKitScriptMessageReply* reply_, JSCValue* message)
        : reply(ui, webkit_script_message_reply_ref(reply_)),
          context(ui, JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))) {}

    UiHeld<WebKitScriptMessageReply, webkit_script_message_reply_unref> reply;
    UiHeld<JSCContext, unref_context> context;
};

}  // namespace

BridgeEndpoint::BridgeEndpoint(CommandBridge& bridge, WebKitUserContentManager* content, WebKitWebView* view,
                               Window window)
    : m_bridge(bridge), m_view(view), m_window(std::move(window)) {
    m_connections.connect(content, "script-message-with-reply-received::karvo", &BridgeEndpoint::received, this);
}

gboolean BridgeEndpoint::received(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  BridgeEndpoint* self) {
    guarded([&] { self->m_bridge.call(self->m_window, self->m_view, value, reply); });
    return TRUE;
}

CommandBridge::CommandBridge(Shell& shell, UiThread& ui, std::vector<Command> commands,
                             std::vector<Capability> capabilities)
    : m_shell(shell), m_ui(ui), m_commands(std::move(commands)), m_capabilities(std::move(capabilities)) {}

std::unique_ptr<BridgeEndpoint> CommandBridge::attach(WebKitUserContentManager* content, WebKitWebView* view,
                                                      Window window) {
    const std::string builtin_pages = builtin_origin() + "/*";
    const char* const allow[] = {builtin_pages.c_str(), nullptr};
    WebKitUserScript* script = webkit_user_script_new(page_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    auto endpoint = std::make_unique<BridgeEndpoint>(*this, content, view, std::move(window));
    webkit_user_content_manager_register_script_message_handler_with_reply(content, channel_name, nullptr);
    return endpoint;
}

void CommandBridge::call(const Window& window, WebKitWebView* view, JSCValue* message,
                         WebKitScriptMessageReply* reply) {
    std::string name;
    std::string args = "null";
    if (jsc_value_is_string(message)) {
        char* text = jsc_value_to_string(message);
        const auto parsed = nlohmann::json::parse(text ? text : "", nullptr, /*allow_exceptions=*/false);
        g_free(text);
        if (parsed.is_object() && parsed.contains("cmd") && parsed["cmd"].is_string()) {
            name = parsed["cmd"].get<std::string>();
            if (parsed.contains("args")) args = parsed["args"].dump();
        }
    }
    const char* uri = webkit_web_view_get_uri(view);
    const auto page = Url::parse(uri ? uri : "");
    const auto calling = page && is_builtin_origin(*page) ? CallingPage::Builtin : CallingPage::Other;
    auto checked = check_call(m_commands, m_capabilities, name, window.label(), calling, args);
    if (checked.verdict != CallVerdict::Allowed) {
        webkit_script_message_reply_return_error_message(reply, refusal_text(checked.verdict, name).c_str());
        return;
    }
    auto pending = std::make_shared<PendingReply>(m_ui, reply, message);
    const Command* command = checked.command;
    CommandCall call{name, std::move(checked.args), window};
    m_shell.spawn([this, command, call = std::move(call), pending = std::move(pending)]() mutable {
        CommandResult result = tl::unexpected<std::string>("the command failed");
        try {
            result = command->run(m_shell, call);
        } catch (const std::exception& error) {
            result = tl::unexpected<std::string>(error.what());
        }
        m_ui.post([this, pending = std::move(pending), result = std::move(result)] {
            WebKitScriptMessageReply* reply = pending->reply.get();
            if (!result) {
                webkit_script_message_reply_return_error_message(reply, result.error().c_str());
                return;
            }
            JSCContext* context = pending->context.get();
            JSCValue* answer = jsc_value_new_from_json(context, result->c_str());
            if (answer == nullptr) answer = jsc_value_new_null(context);
            webkit_script_message_reply_return_value(reply, answer);
            g_object_unref(answer);
        });
    });
}

}  // namespace karvo::shell::gtk
