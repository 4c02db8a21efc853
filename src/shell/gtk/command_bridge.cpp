#include "shell/gtk/command_bridge.hpp"

#include <libsoup/soup.h>

#include <nlohmann/json.hpp>

#include "base/builtin_origin.hpp"

namespace karvo::shell::gtk {
namespace {

// The largest call a page sends: a command name and a few short strings.
constexpr gsize max_call_body = 64 * 1024;

constexpr std::string_view json_type = "application/json";
constexpr std::string_view text_type = "text/plain; charset=utf-8";

// The page side: one frozen object whose invoke() posts the call as JSON text (with the fetch of
// the moment it was made, whatever the page does to window.fetch later) and resolves with the
// command's result or rejects with its refusal.
std::string page_script() {
    return R"JS((function () {
  if (location.origin !== ')JS" +
           builtin_origin() + R"JS(' || window.top !== window) return;
  const send = window.fetch.bind(window);
  const invoke = async (command, args) => {
    const answer = await send(')JS" +
           std::string(CallRoute::call_path) + R"JS(', {
      method: 'POST',
      cache: 'no-store',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ cmd: String(command), args: args === undefined ? {} : args }),
    });
    const text = await answer.text();
    if (!answer.ok) throw new Error(text);
    return JSON.parse(text);
  };
  Object.defineProperty(window, '__KARVO_INTERNALS__', { value: Object.freeze({ invoke }) });
})();)JS";
}

// The request's body, or nothing when it cannot be read or is larger than a call can be.
std::optional<std::string> read_body(WebKitURISchemeRequest* request) {
    auto stream = adopt(webkit_uri_scheme_request_get_http_body(request));
    if (!stream) return std::string();
    std::string body(max_call_body + 1, '\0');
    gsize read = 0;
    if (!g_input_stream_read_all(stream.get(), body.data(), body.size(), &read, nullptr, nullptr)) return std::nullopt;
    if (read > max_call_body) return std::nullopt;
    body.resize(read);
    return body;
}

void not_found(WebKitURISchemeRequest* request) {
    answer_request(request, 404, "Not Found", text_type, "Not found: " + std::string(CallRoute::call_path));
}

void refuse(WebKitURISchemeRequest* request, const std::string& text) {
    answer_request(request, 403, "Forbidden", text_type, text);
}

void unref_request(WebKitURISchemeRequest* request) { g_object_unref(request); }

// A request kept for a command that answers later; the worker that ran the command may drop it
// last, and it is let go on the UI thread.
struct PendingCall {
    PendingCall(UiThread& ui, WebKitURISchemeRequest* request_)
        : request(ui, WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request_))) {}
    UiHeld<WebKitURISchemeRequest, unref_request> request;
};

}  // namespace

BridgeEndpoint::~BridgeEndpoint() { m_bridge.m_views.erase(m_view); }

CommandBridge::CommandBridge(Shell& shell, UiThread& ui, std::shared_ptr<CallRoute> route,
                             std::vector<Command> commands, std::vector<Capability> capabilities)
    : m_shell(shell),
      m_ui(ui),
      m_route(std::move(route)),
      m_commands(std::move(commands)),
      m_capabilities(std::move(capabilities)) {
    m_route->take = [this](WebKitURISchemeRequest* request) { guarded([&] { take(request); }); };
}

CommandBridge::~CommandBridge() { m_route->take = nullptr; }

std::unique_ptr<BridgeEndpoint> CommandBridge::attach(WebKitUserContentManager* content, WebKitWebView* view,
                                                      Window window) {
    const std::string builtin_pages = builtin_origin() + "/*";
    const char* const allow[] = {builtin_pages.c_str(), nullptr};
    WebKitUserScript* script = webkit_user_script_new(page_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    m_views.insert_or_assign(view, std::move(window));
    return std::make_unique<BridgeEndpoint>(*this, view);
}

void CommandBridge::take(WebKitURISchemeRequest* request) {
    // Any page of any view can send a request here: a service page, or a frame of another site
    // inside one. Only the views with an endpoint take calls, and only the pages they show that
    // name the built-in origin as the sender are built-in pages.
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    const auto caller = m_views.find(view);
    if (caller == m_views.end() || g_strcmp0(webkit_uri_scheme_request_get_http_method(request), "POST") != 0) {
        not_found(request);
        return;
    }
    const auto body = read_body(request);
    if (!body) {
        refuse(request, "the call is too large");
        return;
    }
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const auto header = [headers](const char* name) -> std::optional<std::string_view> {
        const char* value = headers ? soup_message_headers_get_one(headers, name) : nullptr;
        return value ? std::optional<std::string_view>(value) : std::nullopt;
    };
    const char* uri = webkit_web_view_get_uri(view);
    call(caller->second, calling_page(uri ? uri : "", header("Origin"), header("Referer")), *body, request);
}

void CommandBridge::call(const Window& window, CallingPage calling, std::string_view body,
                         WebKitURISchemeRequest* request) {
    std::string name;
    std::string args = "null";
    const auto parsed = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_object() && parsed.contains("cmd") && parsed["cmd"].is_string()) {
        name = parsed["cmd"].get<std::string>();
        if (parsed.contains("args")) args = parsed["args"].dump();
    }
    auto checked = check_call(m_commands, m_capabilities, name, window.label(), calling, args);
    if (checked.verdict != CallVerdict::Allowed) {
        refuse(request, refusal_text(checked.verdict, name));
        return;
    }
    auto pending = std::make_shared<PendingCall>(m_ui, request);
    const Command* command = checked.command;
    CommandCall call{name, std::move(checked.args), window};
    m_shell.spawn([this, command, call = std::move(call), pending = std::move(pending)]() mutable {
        CommandResult result = tl::unexpected<std::string>("the command failed");
        try {
            result = command->run(m_shell, call);
        } catch (const std::exception& error) {
            result = tl::unexpected<std::string>(error.what());
        }
        m_ui.post([pending = std::move(pending), result = std::move(result)] {
            WebKitURISchemeRequest* request = pending->request.get();
            if (!result) {
                answer_request(request, 500, "Command Failed", text_type, result.error());
                return;
            }
            answer_request(request, 200, "OK", json_type, nlohmann::json::accept(*result) ? *result : "null");
        });
    });
}

}  // namespace karvo::shell::gtk
