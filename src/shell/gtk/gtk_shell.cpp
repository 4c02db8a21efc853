#include "shell/gtk/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <future>
#include <thread>
#include <utility>

#include "shell/gtk/gobject.hpp"
#include "shell/gtk/icon.hpp"

namespace karvo::shell::gtk {
namespace {

std::thread::id g_ui_thread;

// Per XDG base directories: the variable when it holds an absolute path, else the folder under
// HOME. Without either there is no such folder.
Result<std::filesystem::path> xdg_dir(const char* variable, const char* under_home) {
    if (const char* value = std::getenv(variable); value && value[0] == '/') return std::filesystem::path(value);
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return std::filesystem::path(home) / under_home;
    return fail(std::string("cannot determine the folder: neither ") + variable + " nor HOME is set");
}

// Creates the folder (and missing parents) and makes the folder itself private to the user.
Status make_private_dir(const std::filesystem::path& dir) {
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) return fail("cannot create " + dir.string() + ": " + error.message());
    if (::chmod(dir.c_str(), 0700) != 0) return fail("cannot make " + dir.string() + " private");
    return {};
}

Error from_gerror(GError* error, const char* context) {
    Error result = Error::failed(std::string(context) + ": " + (error ? error->message : "unknown error"));
    if (error) g_error_free(error);
    return result;
}

// Heap data riding on a GIO async call: deleted by the trampoline after it has run once.
using AsyncDone = std::function<void(GObject*, GAsyncResult*)>;
void async_trampoline(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<AsyncDone> done(static_cast<AsyncDone*>(data));
    (*done)(source, result);
}

// Keeps a waiting caller's promise; whoever drops the last copy without answering (a job dropped
// when the loop ends, an async call that never completes) answers ShellClosed instead.
template <class T>
class Reply {
public:
    Reply() = default;
    Reply(const Reply&) = delete;
    ~Reply() {
        if (!m_answered) m_promise.set_value(fail(Error::Code::ShellClosed, "the application has ended"));
    }
    std::future<Result<T>> future() { return m_promise.get_future(); }
    void answer(Result<T> value) {
        if (m_answered) return;
        m_answered = true;
        m_promise.set_value(std::move(value));
    }

private:
    std::promise<Result<T>> m_promise;
    bool m_answered = false;
};

template <class F>
void guarded(F&& f) noexcept {
    try {
        f();
    } catch (const std::exception& error) {
        g_critical("unhandled error in a handler: %s", error.what());
    } catch (...) {
        g_critical("unhandled error in a handler");
    }
}

SoupSameSitePolicy to_soup(SameSite same_site) {
    switch (same_site) {
        case SameSite::Strict: return SOUP_SAME_SITE_POLICY_STRICT;
        case SameSite::Lax: return SOUP_SAME_SITE_POLICY_LAX;
        case SameSite::None: return SOUP_SAME_SITE_POLICY_NONE;
    }
    return SOUP_SAME_SITE_POLICY_LAX;
}

Cookie from_soup(SoupCookie* soup) {
    Cookie cookie;
    cookie.name = soup_cookie_get_name(soup);
    cookie.value = soup_cookie_get_value(soup);
    cookie.domain = soup_cookie_get_domain(soup);
    cookie.path = soup_cookie_get_path(soup);
    if (GDateTime* expires = soup_cookie_get_expires(soup)) {
        cookie.expires = std::chrono::system_clock::time_point(std::chrono::seconds(g_date_time_to_unix(expires)));
    }
    cookie.secure = soup_cookie_get_secure(soup);
    cookie.http_only = soup_cookie_get_http_only(soup);
    switch (soup_cookie_get_same_site_policy(soup)) {
        case SOUP_SAME_SITE_POLICY_STRICT: cookie.same_site = SameSite::Strict; break;
        case SOUP_SAME_SITE_POLICY_LAX: cookie.same_site = SameSite::Lax; break;
        case SOUP_SAME_SITE_POLICY_NONE: cookie.same_site = SameSite::None; break;
    }
    return cookie;
}

SoupCookie* to_soup(const Cookie& cookie) {
    int max_age = -1;  // a session cookie unless an expiry is given
    if (cookie.max_age) {
        max_age = static_cast<int>(std::max<std::int64_t>(0, std::min<std::int64_t>(cookie.max_age->count(), INT32_MAX)));
    }
    SoupCookie* soup = soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(), cookie.domain.c_str(),
                                       cookie.path.c_str(), max_age);
    if (!cookie.max_age && cookie.expires) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(cookie.expires->time_since_epoch());
        GDateTime* expires = g_date_time_new_from_unix_utc(seconds.count());
        if (expires) {
            soup_cookie_set_expires(soup, expires);
            g_date_time_unref(expires);
        }
    }
    soup_cookie_set_secure(soup, cookie.secure.value_or(false));
    soup_cookie_set_http_only(soup, cookie.http_only.value_or(false));
    // A cookie without the attribute is sent as if it were Lax, as browsers do today.
    soup_cookie_set_same_site_policy(soup, to_soup(cookie.same_site.value_or(SameSite::Lax)));
    return soup;
}

// The page side of the command bridge, for built-in pages in a window that has it: one frozen
// object whose invoke() sends the call as JSON text (a message holding a function would never
// arrive) and resolves with the command's result or rejects with its refusal.
constexpr const char* bridge_page_script = R"JS((function () {
  if (location.origin !== 'app://localhost' || window.top !== window) return;
  const channel = window.webkit.messageHandlers.karvo;
  const invoke = (command, args) =>
    channel.postMessage(JSON.stringify({ cmd: String(command), args: args === undefined ? {} : args }));
  Object.defineProperty(window, '__KARVO_INTERNALS__', { value: Object.freeze({ invoke }) });
})();)JS";

constexpr const char* freeze_prototype_script = "Object.freeze(Object.prototype);";

// A script-message reply kept for a command that answers later. Whoever drops it unanswered
// (a reply posted after the loop ended) resolves the page's promise with undefined.
class PendingReply {
public:
    explicit PendingReply(WebKitScriptMessageReply* reply) : m_reply(webkit_script_message_reply_ref(reply)) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply() { webkit_script_message_reply_unref(m_reply); }
    WebKitScriptMessageReply* get() const { return m_reply; }

private:
    WebKitScriptMessageReply* m_reply;
};

}  // namespace

struct GtkShell::WindowEntry {
    GtkShell* shell = nullptr;
    WindowId id = 0;
    std::string label;
    GtkWindow* window = nullptr;    // owned by GTK until destroyed
    WebKitWebView* view = nullptr;  // a child of `window`
    bool maximizable = true;
    std::optional<LogicalSize> min_inner_size;
    bool show_when_ready = false;  // a pop-up waits for the engine's ready-to-show
    PageLoadHandler on_page_load;
    NavigationHandler on_navigation;
    NewWindowHandler on_new_window;
    PermissionHandler on_permission;
    AddressHandler on_address;
    LoadFailedHandler on_load_failed;
    // After a failed load the engine puts up its error page a moment later, and that load would
    // replace a navigation asked for meanwhile; such a navigation waits for the error page.
    bool error_page_coming = false;
    std::optional<std::string> navigation_after_error_page;
    // Placement events: configure events count only once the window is mapped (before that the
    // window manager has not placed it yet); the last one tells a move from a resize.
    WindowEventHandler on_event;
    bool mapped = false;
    std::optional<GdkRectangle> last_configure;
    // Moves and resizes reach the listener once the events waiting now have been handled: a
    // window manager reports a maximize as a new geometry first and the maximized state just after.
    guint placement_source = 0;
    bool resized_pending = false;
    bool moved_pending = false;

    Window handle() const { return Window(*shell, id, label); }

    WindowEntry() = default;
    WindowEntry(const WindowEntry&) = delete;
    WindowEntry& operator=(const WindowEntry&) = delete;
    // A window can outlive its entry (when the run ends, the shell goes and its windows stay):
    // nothing of it may reach the entry afterwards, and a report still waiting is dropped.
    ~WindowEntry() {
        if (placement_source != 0) g_source_remove(placement_source);
        if (view != nullptr) {
            g_signal_handlers_disconnect_by_data(view, this);
            g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view), this);
        }
        if (window != nullptr) g_signal_handlers_disconnect_by_data(window, this);
    }
};

namespace {

// Schemes whose documents are a frame's own content rather than a place to go: an inner frame
// of the hosted application loads them all the time.
bool is_frame_content(const Url& address) {
    const auto& scheme = address.scheme();
    return scheme == "about" || scheme == "data" || scheme == "blob" || scheme == "javascript";
}

PermissionKind permission_kind(WebKitPermissionRequest* request) {
    if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return PermissionKind::Notifications;
    if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return PermissionKind::ClipboardRead;
    if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return PermissionKind::Geolocation;
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        if (webkit_user_media_permission_is_for_display_device(media)) return PermissionKind::Other;
        if (webkit_user_media_permission_is_for_video_device(media)) return PermissionKind::Camera;
        if (webkit_user_media_permission_is_for_audio_device(media)) return PermissionKind::Microphone;
    }
    return PermissionKind::Other;
}

}  // namespace

// The C callbacks of the shell. Each gets its object through the user data of its connection;
// every connection is removed when its window is destroyed.
struct Callbacks {
    static void startup(GApplication*, gpointer data) {
        auto* self = static_cast<GtkShell*>(data);
        set_default_window_icon();
        if (auto ready = self->setup_engine(); !ready) self->m_start_error = ready.error();
    }

    static void activate(GApplication* app, gpointer data) {
        auto* self = static_cast<GtkShell*>(data);
        if (self->m_started) {
            guarded([&] { self->m_second_instance(*self); });
            return;
        }
        self->m_started = true;
        if (!self->m_start_error) {
            guarded([&] {
                if (auto started = self->m_start_up(*self); !started) self->m_start_error = started.error();
            });
        }
        if (self->m_start_error) {
            // No window stays open after a failed start.
            std::vector<GtkWindow*> windows;
            for (auto& [id, entry] : self->m_windows) windows.push_back(entry->window);
            for (GtkWindow* window : windows) gtk_widget_destroy(GTK_WIDGET(window));
            g_application_quit(app);
        }
    }

    // What the built-in scheme serves. The web context owns it: the context may outlive the shell
    // while its last pages wind down, and a request arriving then must not reach the shell.
    struct BuiltinFiles {
        std::function<std::optional<Asset>(std::string_view path)> assets;
        std::string content_security_policy;
    };

    static void scheme_request(WebKitURISchemeRequest* request, gpointer data) {
        const auto* files = static_cast<const BuiltinFiles*>(data);
        const auto url = Url::parse(webkit_uri_scheme_request_get_uri(request));
        const char* path = webkit_uri_scheme_request_get_path(request);
        std::optional<Asset> asset;
        if (url && url->host() == builtin_host && !url->port() && path && files->assets) {
            asset = files->assets(path);
        }
        const bool found = asset.has_value();
        if (!found) asset = Asset{"text/plain", std::string("Not found: ") + (path ? path : "")};

        GBytes* bytes = g_bytes_new(asset->bytes.data(), asset->bytes.size());
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
        webkit_uri_scheme_response_set_status(response, found ? 200 : 404, found ? "OK" : "Not Found");
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        // Headers given to the response replace the content type set on it, so it goes in here.
        soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
        soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
        if (found && asset->content_type == "text/html" && !files->content_security_policy.empty()) {
            soup_message_headers_append(headers, "Content-Security-Policy", files->content_security_policy.c_str());
        }
        webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
        webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(bytes);
    }

    static void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
        auto* entry = static_cast<GtkShell::WindowEntry*>(data);
        PageLoad kind;
        if (event == WEBKIT_LOAD_STARTED) {
            kind = PageLoad::Started;
        } else if (event == WEBKIT_LOAD_FINISHED) {
            // A load superseded by a newer one still reports FINISHED; only the current one counts.
            if (webkit_web_view_is_loading(view)) return;
            const char* loaded = webkit_web_view_get_uri(view);
            if (entry->error_page_coming && loaded && *loaded) {
                entry->error_page_coming = false;
                if (auto waiting = std::exchange(entry->navigation_after_error_page, std::nullopt)) {
                    webkit_web_view_load_uri(view, waiting->c_str());
                    return;
                }
            }
            kind = PageLoad::Finished;
        } else {
            return;
        }
        if (!entry->on_page_load) return;
        const char* uri = webkit_web_view_get_uri(view);
        const auto address = Url::parse(uri ? uri : "");
        if (!address) return;
        guarded([&] { entry->on_page_load(entry->handle(), kind, *address); });
    }

    // Development builds trust one more CA for the service host. The engine has no way to add a
    // trusted root, so a certificate it refused is checked against that CA here, allowed for
    // that host alone, and the load is made again.
    static gboolean tls_errors(WebKitWebView* view, char* failing_uri, GTlsCertificate* certificate,
                               GTlsCertificateFlags, gpointer data) {
        auto* entry = static_cast<GtkShell::WindowEntry*>(data);
        GtkShell* self = entry->shell;
        if (self->m_dev_ca == nullptr) return FALSE;
        const auto url = Url::parse(failing_uri ? failing_uri : "");
        const auto& hosts = self->m_config.dev_ca_hosts;
        if (!url || url->scheme() != "https" || std::find(hosts.begin(), hosts.end(), url->host()) == hosts.end()) {
            return FALSE;
        }
        auto identity = adopt(g_network_address_new(url->host().c_str(), url->port().value_or(443)));
        if (g_tls_certificate_verify(certificate, G_SOCKET_CONNECTABLE(identity.get()), self->m_dev_ca) != 0) return FALSE;
        webkit_web_context_allow_tls_certificate_for_host(self->m_context, certificate, url->host().c_str());
        webkit_web_view_load_uri(view, failing_uri);
        return TRUE;
    }

    // The engine offers navigations of every frame here without saying which frame. Top-level
    // rules must neither refuse nor hand away the hosted application's inner frames, so:
    //  - what the window's rule allows proceeds, whichever frame it is for;
    //  - a link followed or a form sent by the user is taken as top-level and decided now;
    //  - another web address (a script's navigation, a frame's source, a redirect) proceeds to
    //    the response, where the engine says whether it is the main frame's, and is decided there;
    //  - a frame's own content (about:, data:, blob:) proceeds; anything else (mailto:, tel:, the
    //    built-in scheme, unknown schemes) is decided now.
    static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer data) {
        auto* entry = static_cast<GtkShell::WindowEntry*>(data);
        if (!entry->on_navigation) return FALSE;
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;  // decided in `create`

        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
            const auto address = Url::parse(webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response)));
            bool allowed = false;
            if (address) guarded([&] { allowed = entry->on_navigation(entry->handle(), *address); });
            if (allowed) return FALSE;
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }

        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const auto address = Url::parse(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
        if (!address) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        const auto kind = webkit_navigation_action_get_navigation_type(action);
        const bool by_user = kind == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED || kind == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED ||
                             kind == WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED;
        const bool web = address->scheme() == "https" || address->scheme() == "http";
        if (is_frame_content(*address) || (web && !by_user)) return FALSE;

        bool allowed = false;
        guarded([&] { allowed = entry->on_navigation(entry->handle(), *address); });
        if (allowed) return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    static GtkWidget* create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
        auto* entry = static_cast<GtkShell::WindowEntry*>(data);
        if (!entry->on_new_window) return nullptr;
        // window.open() without an address asks for an empty one; it opens nothing of the service.
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        auto address = Url::parse(uri && *uri ? uri : "about:blank");
        if (!address) return nullptr;

        // The geometry the page asked for is known only at ready-to-show (below).
        NewWindowRequest request{*address, std::nullopt, std::nullopt, entry->id};
        std::optional<Window> created;
        guarded([&] { created = entry->on_new_window(entry->handle(), request); });
        if (!created) return nullptr;
        GtkShell::WindowEntry* popup = entry->shell->entry(created->id());
        return popup ? GTK_WIDGET(popup->view) : nullptr;
    }

    static void ready_to_show(WebKitWebView* view, gpointer data) {
        auto* entry = static_cast<GtkShell::WindowEntry*>(data);
        if (!entry->show_when_ready) return;  // the engine may say it twice
        entry->show_when_ready = false;
        WebKitWindowProperties* properties = webkit_web_view_get_window_properties(view);
        GdkRectangle geometry{};
        webkit_window_properties_get_geometry(properties, &geometry);
        // Whether the page asked at all: a window.open() with features hides the toolbar, a plain
        // "_blank" link does not (and reports a meaningless 100 by 100).
        const bool asked = !webkit_window_properties_get_toolbar_visible(properties);
        if (asked && geometry.width > 0 && geometry.height > 0) {
            gtk_window_resize(entry->window, geometry.width, geometry.height);
        }
        if (asked && (geometry.x != 0 || geometry.y != 0)) gtk_window_move(entry->window, geometry.x, geometry.y);
        gtk_widget_show(GTK_WIDGET(entry->window));
    }

    static void address_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
        auto* entry = static_cast<GtkShell::WindowEntry*>(data);
        if (!entry->on_address) return;
        const char* uri = webkit_web_view_get_uri(view);
        const auto address = Url::parse(uri ? uri : "");
        if (address) guarded([&] { entry->on_address(entry->handle(), *address); });
    }

    static gboolean load_failed(WebKitWebView*, WebKitLoadEvent, char* failing_uri, GError* error, gpointer data) {
        auto* entry = static_cast<GtkShell::WindowEntry*>(data);
        // A load the navigation rules refused, or one a newer load replaced, did not fail by itself.
        const bool cancelled = g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
                               g_error_matches(error, WEBKIT_POLICY_ERROR,
                                               WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
        if (!cancelled) entry->error_page_coming = true;
        if (!entry->on_load_failed) return FALSE;
        const auto address = Url::parse(failing_uri ? failing_uri : "");
        if (address) guarded([&] { entry->on_load_failed(entry->handle(), *address, cancelled); });
        return FALSE;  // the engine's own error page shows meanwhile
    }

    static void close_requested(WebKitWebView*, gpointer data) {
        gtk_window_close(static_cast<GtkShell::WindowEntry*>(data)->window);
    }

    static gboolean permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
        auto* entry = static_cast<GtkShell::WindowEntry*>(data);
        if (!entry->on_permission) return FALSE;
        PermissionDecision decision = PermissionDecision::Default;
        guarded([&] { decision = entry->on_permission(entry->handle(), permission_kind(request)); });
        switch (decision) {
            case PermissionDecision::Allow: webkit_permission_request_allow(request); return TRUE;
            case PermissionDecision::Deny: webkit_permission_request_deny(request); return TRUE;
            case PermissionDecision::Default: return FALSE;
        }
        return FALSE;
    }

    static gboolean command_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) {
        auto* entry = static_cast<GtkShell::WindowEntry*>(data);
        GtkShell* self = entry->shell;
        std::string name;
        std::string args = "null";
        if (jsc_value_is_string(value)) {
            char* text = jsc_value_to_string(value);
            const auto message = nlohmann::json::parse(text ? text : "", nullptr, /*allow_exceptions=*/false);
            g_free(text);
            if (message.is_object() && message.contains("cmd") && message["cmd"].is_string()) {
                name = message["cmd"].get<std::string>();
                if (message.contains("args")) args = message["args"].dump();
            }
        }
        const char* uri = webkit_web_view_get_uri(entry->view);
        const auto page = Url::parse(uri ? uri : "");
        const bool builtin = page && page->scheme() == builtin_scheme && page->host() == builtin_host && !page->port();
        auto checked = check_call(self->m_config.commands, self->m_config.capabilities, name, entry->label, builtin, args);
        if (checked.verdict != CallVerdict::Allowed) {
            webkit_script_message_reply_return_error_message(reply, refusal_text(checked.verdict, name).c_str());
            return TRUE;
        }
        auto pending = std::make_shared<PendingReply>(reply);
        const Command* command = checked.command;
        CommandCall call{name, std::move(checked.args), entry->handle()};
        self->spawn([self, command, call = std::move(call), pending]() mutable {
            CommandResult result = tl::unexpected<std::string>("the command failed");
            try {
                result = command->run(*self, call);
            } catch (const std::exception& error) {
                result = tl::unexpected<std::string>(error.what());
            }
            self->m_ui_queue.post([self, pending, result = std::move(result)] {
                if (!result) {
                    webkit_script_message_reply_return_error_message(pending->get(), result.error().c_str());
                    return;
                }
                if (self->m_reply_context == nullptr) self->m_reply_context = jsc_context_new();
                JSCValue* answer = jsc_value_new_from_json(self->m_reply_context, result->c_str());
                if (answer == nullptr) answer = jsc_value_new_null(self->m_reply_context);
                webkit_script_message_reply_return_value(pending->get(), answer);
                g_object_unref(answer);
            });
        });
        return TRUE;
    }

    static void realize_without_maximize(GtkWidget* widget, gpointer) {
        GdkWindow* window = gtk_widget_get_window(widget);
        const bool resizable = gtk_window_get_resizable(GTK_WINDOW(widget));
        gdk_window_set_functions(window, static_cast<GdkWMFunction>(GDK_FUNC_MOVE | GDK_FUNC_MINIMIZE | GDK_FUNC_CLOSE |
                                                                    (resizable ? GDK_FUNC_RESIZE : 0)));
    }

    static void window_event(GtkShell::WindowEntry* entry, WindowEvent event) {
        if (!entry->on_event) return;
        // The listener may replace itself; the copy keeps this call alive.
        const WindowEventHandler handler = entry->on_event;
        guarded([&] { handler(entry->handle(), event); });
    }

    static gboolean window_mapped(GtkWidget*, GdkEvent*, gpointer data) {
        auto* entry = static_cast<GtkShell::WindowEntry*>(data);
        entry->mapped = true;
        return FALSE;
    }

    static gboolean window_unmapped(GtkWidget*, GdkEvent*, gpointer data) {
        auto* entry = static_cast<GtkShell::WindowEntry*>(data);
        entry->mapped = false;
        entry->last_configure.reset();
        return FALSE;
    }

    static gboolean window_configured(GtkWidget*, GdkEventConfigure* event, gpointer data) {
        auto* entry = static_cast<GtkShell::WindowEntry*>(data);
        if (!entry->mapped) return FALSE;
        const GdkRectangle now{event->x, event->y, event->width, event->height};
        const auto before = std::exchange(entry->last_configure, now);
        const bool resized = !before || before->width != now.width || before->height != now.height;
        const bool moved = !before || before->x != now.x || before->y != now.y;
        placement_changed(entry, resized, moved);
        return FALSE;
    }

    static gboolean window_state_changed(GtkWidget*, GdkEventWindowState* event, gpointer data) {
        auto* entry = static_cast<GtkShell::WindowEntry*>(data);
        constexpr auto placement = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_FULLSCREEN;
        if ((event->changed_mask & placement) != 0) placement_changed(entry, true, false);
        return FALSE;
    }

    static void placement_changed(GtkShell::WindowEntry* entry, bool resized, bool moved) {
        entry->resized_pending = entry->resized_pending || resized;
        entry->moved_pending = entry->moved_pending || moved;
        if (entry->placement_source == 0 && (entry->resized_pending || entry->moved_pending)) {
            entry->placement_source = g_idle_add(&Callbacks::report_placement, entry);
        }
    }

    static gboolean report_placement(gpointer data) {
        auto* entry = static_cast<GtkShell::WindowEntry*>(data);
        entry->placement_source = 0;
        const bool resized = std::exchange(entry->resized_pending, false);
        const bool moved = std::exchange(entry->moved_pending, false);
        GtkShell* shell = entry->shell;
        const WindowId id = entry->id;
        if (resized) window_event(entry, WindowEvent::Resized);
        // The listener may have closed the window; its entry is then gone.
        if (moved && (entry = shell->entry(id)) != nullptr) window_event(entry, WindowEvent::Moved);
        return G_SOURCE_REMOVE;
    }

    static gboolean window_delete(GtkWidget*, GdkEvent*, gpointer data) {
        window_event(static_cast<GtkShell::WindowEntry*>(data), WindowEvent::CloseRequested);
        return FALSE;  // the close goes ahead
    }

    static void window_destroyed(GtkWidget*, gpointer data) {
        auto* entry = static_cast<GtkShell::WindowEntry*>(data);
        window_event(entry, WindowEvent::Destroyed);
        entry->shell->forget_window(entry->id);  // deletes `entry`, which disconnects its handlers
    }
};

GtkShell::GtkShell(ShellConfig config) : m_config(std::move(config)) {}

Result<std::unique_ptr<GtkShell>> GtkShell::create(ShellConfig config) {
    std::unique_ptr<GtkShell> shell(new GtkShell(std::move(config)));
    g_ui_thread = std::this_thread::get_id();
    if (!shell->m_config.dev_ca_pem.empty()) {
        GError* error = nullptr;
        shell->m_dev_ca = g_tls_certificate_new_from_pem(shell->m_config.dev_ca_pem.c_str(), -1, &error);
        if (shell->m_dev_ca == nullptr) return fail(from_gerror(error, "development CA"));
    }
    return shell;
}

GtkShell::~GtkShell() {
    m_ui_queue.close();
    if (m_dev_ca) g_object_unref(m_dev_ca);
    if (m_reply_context) g_object_unref(m_reply_context);
    if (m_settings) g_object_unref(m_settings);
    if (m_context) g_object_unref(m_context);
    if (m_app) g_object_unref(m_app);
}

bool GtkShell::on_ui_thread() const { return std::this_thread::get_id() == g_ui_thread; }

Status GtkShell::setup_engine() {
    auto data_home = xdg_dir("XDG_DATA_HOME", ".local/share");
    if (!data_home) return fail(data_home.error());
    auto cache_home = xdg_dir("XDG_CACHE_HOME", ".cache");
    if (!cache_home) return fail(cache_home.error());
    const auto data_dir = *data_home / m_config.identifier;
    const auto cache_dir = *cache_home / m_config.identifier;
    if (auto made = make_private_dir(data_dir); !made) return made;
    if (auto made = make_private_dir(cache_dir); !made) return made;

    const auto web_data = data_dir / "web";
    const auto web_cache = cache_dir / "web";
    auto manager = adopt(webkit_website_data_manager_new("base-data-directory", web_data.c_str(),
                                                         "base-cache-directory", web_cache.c_str(), nullptr));
    webkit_website_data_manager_set_tls_errors_policy(manager.get(), WEBKIT_TLS_ERRORS_POLICY_FAIL);
    webkit_website_data_manager_set_persistent_credential_storage_enabled(manager.get(), FALSE);
    WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(manager.get());
    webkit_cookie_manager_set_persistent_storage(cookies, (web_data / "cookies.sqlite").c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

    m_context = webkit_web_context_new_with_website_data_manager(manager.get());
    webkit_web_context_set_sandbox_enabled(m_context, TRUE);
    webkit_web_context_register_uri_scheme(
        m_context, std::string(builtin_scheme).c_str(), &Callbacks::scheme_request,
        new Callbacks::BuiltinFiles{m_config.assets, m_config.content_security_policy},
        [](gpointer files) { delete static_cast<Callbacks::BuiltinFiles*>(files); });
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(m_context),
                                                          std::string(builtin_scheme).c_str());

    // Pages follow the desktop's language, as the rest of the desktop does.
    std::vector<std::string> languages;
    for (const char* const* name = g_get_language_names(); *name; ++name) {
        std::string language = *name;
        if (language == "C" || language == "POSIX" || language.find_first_of(".@") != std::string::npos) continue;
        std::replace(language.begin(), language.end(), '_', '-');
        if (std::find(languages.begin(), languages.end(), language) == languages.end()) languages.push_back(language);
    }
    std::vector<const char*> preferred;
    for (const auto& language : languages) preferred.push_back(language.c_str());
    preferred.push_back(nullptr);
    if (languages.size() > 0) webkit_web_context_set_preferred_languages(m_context, preferred.data());

    m_settings = webkit_settings_new_with_settings("enable-developer-extras", m_config.developer_tools ? TRUE : FALSE,
                                                   "javascript-can-open-windows-automatically", FALSE, nullptr);
    return {};
}

Result<int> GtkShell::run(std::function<Status(Shell&)> start_up, std::function<void(Shell&)> second_instance) {
    m_start_up = std::move(start_up);
    m_second_instance = std::move(second_instance);
    m_app = gtk_application_new(m_config.identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(m_app, "startup", G_CALLBACK(&Callbacks::startup), this);
    g_signal_connect(m_app, "activate", G_CALLBACK(&Callbacks::activate), this);
    // The program takes no arguments; none are handed to GApplication's own parser.
    std::string name = m_config.program_name;
    char* argv[] = {name.data(), nullptr};
    const int status = g_application_run(G_APPLICATION(m_app), 1, argv);
    m_ui_queue.close();
    {
        // Tasks still sleeping wake up now; whatever they ask of the shell is refused.
        std::lock_guard lock(m_sleep_mutex);
        m_ended = true;
    }
    m_sleep_wake.notify_all();
    if (m_start_error) return fail(*m_start_error);
    return status;
}

void GtkShell::quit() {
    auto job = [this] {
        if (m_app) g_application_quit(G_APPLICATION(m_app));
    };
    if (on_ui_thread()) {
        job();
    } else {
        m_ui_queue.post(job);
    }
}

void GtkShell::post(std::function<void()> job) {
    if (on_ui_thread()) {
        job();
    } else {
        m_ui_queue.post(std::move(job));
    }
}

GtkShell::WindowEntry* GtkShell::entry(WindowId id) {
    g_assert(on_ui_thread());
    const auto found = m_windows.find(id);
    return found == m_windows.end() ? nullptr : found->second.get();
}

void GtkShell::forget_window(WindowId id) {
    {
        std::lock_guard lock(m_registry_mutex);
        m_labels.erase(id);
    }
    m_windows.erase(id);
}

Status GtkShell::request(WindowId id, std::function<void(WindowEntry&)> job) {
    if (on_ui_thread()) {
        WindowEntry* found = entry(id);
        if (found == nullptr) return fail(Error::Code::WindowNotFound, "the window is closed");
        job(*found);
        return {};
    }
    {
        std::lock_guard lock(m_registry_mutex);
        if (!m_labels.contains(id)) return fail(Error::Code::WindowNotFound, "the window is closed");
    }
    const bool queued = m_ui_queue.post([this, id, job = std::move(job)] {
        if (WindowEntry* found = entry(id)) job(*found);
    });
    if (!queued) return fail(Error::Code::ShellClosed, "the application has ended");
    return {};
}

template <class T>
Result<T> GtkShell::query(std::function<Result<T>()> job) {
    if (on_ui_thread()) return job();
    auto reply = std::make_shared<Reply<T>>();
    auto answer = reply->future();
    if (!m_ui_queue.post([reply, job = std::move(job)] { reply->answer(job()); })) {
        return fail(Error::Code::ShellClosed, "the application has ended");
    }
    reply.reset();
    return answer.get();
}

template <class T>
Result<T> GtkShell::query_async(std::function<void(std::function<void(Result<T>)>)> start) {
    // The answer comes from a later turn of the event loop, which the UI thread cannot wait for.
    if (on_ui_thread()) return fail("this question cannot be answered on the UI thread");
    auto reply = std::make_shared<Reply<T>>();
    auto answer = reply->future();
    const bool queued = m_ui_queue.post([reply, start = std::move(start)] {
        start([reply](Result<T> value) { reply->answer(std::move(value)); });
    });
    if (!queued) return fail(Error::Code::ShellClosed, "the application has ended");
    reply.reset();
    return answer.get();
}

Result<Window> GtkShell::build_window(WindowSpec spec) {
    return query<Window>([this, spec = std::move(spec)]() mutable { return create_window(std::move(spec)); });
}

Result<Window> GtkShell::create_window(WindowSpec spec) {
    if (m_context == nullptr) return fail("the web engine is not set up");
    WindowId id;
    {
        std::lock_guard lock(m_registry_mutex);
        for (const auto& [existing, label] : m_labels) {
            if (label == spec.label) return fail(Error::Code::LabelTaken, "a window labelled " + label + " exists");
        }
        id = m_next_id++;
        m_labels.emplace(id, spec.label);
    }

    auto content = adopt(webkit_user_content_manager_new());
    const auto add_script = [&](const char* source, WebKitUserContentInjectedFrames frames, const char* const* allow) {
        WebKitUserScript* user_script =
            webkit_user_script_new(source, frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        webkit_user_content_manager_add_script(content.get(), user_script);
        webkit_user_script_unref(user_script);
    };
    if (m_config.freeze_prototype) add_script(freeze_prototype_script, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, nullptr);
    for (const auto& script : spec.init_scripts) {
        // The engine's address patterns match scheme and host but cannot name a port; the scripts
        // themselves compare the full origin.
        std::vector<std::string> patterns;
        for (const auto& origin : script.origins) {
            if (const auto url = Url::parse(origin)) patterns.push_back(url->scheme() + "://" + url->host() + "/*");
        }
        std::vector<const char*> allow;
        for (const auto& pattern : patterns) allow.push_back(pattern.c_str());
        allow.push_back(nullptr);
        add_script(script.source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, patterns.empty() ? nullptr : allow.data());
    }
    if (spec.command_bridge) {
        // Script messages carry no sender: this view's own content manager is what makes a
        // message this window's. Views of other windows have no handler to post to.
        const std::string builtin_pages = std::string(builtin_scheme) + "://" + std::string(builtin_host) + "/*";
        const char* const allow[] = {builtin_pages.c_str(), nullptr};
        add_script(bridge_page_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, allow);
        webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), "karvo", nullptr);
    }

    WebKitWebView* view = nullptr;
    if (spec.opener_request) {
        // The engine puts the requested page into a view related to the opener's: same session,
        // same content (scripts, message handlers) as the opener's view.
        WindowEntry* opener = entry(spec.opener_request->opener);
        if (opener == nullptr) {
            forget_window(id);
            return fail(Error::Code::WindowNotFound, "the opener is closed");
        }
        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener->view, "settings",
                                            webkit_web_view_get_settings(opener->view), nullptr));
    } else {
        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context, "settings", m_settings,
                                            "user-content-manager", content.get(), nullptr));
    }
    auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_application(window, m_app);
    gtk_window_set_title(window, spec.title.c_str());
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_window_set_resizable(window, spec.resizable);
    if (spec.inner_size) {
        const int width = static_cast<int>(spec.inner_size->width);
        const int height = static_cast<int>(spec.inner_size->height);
        // A window that cannot be resized takes the size its content asks for.
        if (spec.resizable) {
            gtk_window_set_default_size(window, width, height);
        } else {
            gtk_widget_set_size_request(GTK_WIDGET(view), width, height);
        }
    }
    if (spec.min_inner_size) {
        GdkGeometry geometry{};
        geometry.min_width = static_cast<int>(spec.min_inner_size->width);
        geometry.min_height = static_cast<int>(spec.min_inner_size->height);
        gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    if (spec.centred) {
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    } else if (spec.position) {
        gtk_window_move(window, static_cast<int>(spec.position->x), static_cast<int>(spec.position->y));
    }
    if (spec.maximized) gtk_window_maximize(window);

    auto owned = std::make_unique<WindowEntry>();
    WindowEntry* entry = owned.get();
    entry->shell = this;
    entry->id = id;
    entry->label = spec.label;
    entry->window = window;
    entry->view = view;
    entry->maximizable = spec.maximizable;
    entry->min_inner_size = spec.min_inner_size;
    entry->show_when_ready = spec.opener_request.has_value() && spec.visible;
    entry->on_page_load = std::move(spec.on_page_load);
    entry->on_navigation = std::move(spec.on_navigation);
    entry->on_new_window = std::move(spec.on_new_window);
    entry->on_permission = std::move(spec.on_permission);
    m_windows.emplace(id, std::move(owned));

    if (!spec.maximizable) {
        g_signal_connect(window, "realize", G_CALLBACK(&Callbacks::realize_without_maximize), entry);
    }
    g_signal_connect(window, "destroy", G_CALLBACK(&Callbacks::window_destroyed), entry);
    g_signal_connect(window, "map-event", G_CALLBACK(&Callbacks::window_mapped), entry);
    g_signal_connect(window, "unmap-event", G_CALLBACK(&Callbacks::window_unmapped), entry);
    g_signal_connect(window, "configure-event", G_CALLBACK(&Callbacks::window_configured), entry);
    g_signal_connect(window, "window-state-event", G_CALLBACK(&Callbacks::window_state_changed), entry);
    g_signal_connect(window, "delete-event", G_CALLBACK(&Callbacks::window_delete), entry);
    g_signal_connect(view, "load-changed", G_CALLBACK(&Callbacks::load_changed), entry);
    g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(&Callbacks::tls_errors), entry);
    g_signal_connect(view, "decide-policy", G_CALLBACK(&Callbacks::decide_policy), entry);
    g_signal_connect(view, "create", G_CALLBACK(&Callbacks::create), entry);
    g_signal_connect(view, "ready-to-show", G_CALLBACK(&Callbacks::ready_to_show), entry);
    g_signal_connect(view, "close", G_CALLBACK(&Callbacks::close_requested), entry);
    g_signal_connect(view, "permission-request", G_CALLBACK(&Callbacks::permission_request), entry);
    g_signal_connect(view, "notify::uri", G_CALLBACK(&Callbacks::address_changed), entry);
    g_signal_connect(view, "load-failed", G_CALLBACK(&Callbacks::load_failed), entry);
    if (spec.command_bridge) {
        g_signal_connect(content.get(), "script-message-with-reply-received::karvo", G_CALLBACK(&Callbacks::command_message),
                         entry);
    }

    gtk_widget_show(GTK_WIDGET(view));
    if (spec.visible && !spec.opener_request) gtk_widget_show(GTK_WIDGET(window));
    if (spec.opener_request) return Window(*this, id, spec.label);

    std::string first_page;
    if (const auto* builtin = std::get_if<BuiltinPage>(&spec.first_page)) {
        first_page = std::string(builtin_scheme) + "://" + std::string(builtin_host) + "/" + builtin->file;
    } else {
        first_page = std::get<Url>(spec.first_page).str();
    }
    webkit_web_view_load_uri(view, first_page.c_str());
    return Window(*this, id, spec.label);
}

std::optional<Window> GtkShell::window(std::string_view label) {
    std::lock_guard lock(m_registry_mutex);
    for (const auto& [id, name] : m_labels) {
        if (name == label) return Window(*this, id, name);
    }
    return std::nullopt;
}

Status GtkShell::unminimize(WindowId id) {
    return request(id, [](WindowEntry& e) { gtk_window_deiconify(e.window); });
}

Status GtkShell::show(WindowId id) {
    return request(id, [](WindowEntry& e) { gtk_widget_show(GTK_WIDGET(e.window)); });
}

Status GtkShell::hide(WindowId id) {
    return request(id, [](WindowEntry& e) { gtk_widget_hide(GTK_WIDGET(e.window)); });
}

Status GtkShell::maximize(WindowId id) {
    return request(id, [](WindowEntry& e) { gtk_window_maximize(e.window); });
}

Status GtkShell::unmaximize(WindowId id) {
    return request(id, [](WindowEntry& e) { gtk_window_unmaximize(e.window); });
}

Status GtkShell::minimize(WindowId id) {
    return request(id, [](WindowEntry& e) { gtk_window_iconify(e.window); });
}

Status GtkShell::move_to(WindowId id, int x, int y) {
    return request(id, [x, y](WindowEntry& e) { gtk_window_move(e.window, x, y); });
}

Status GtkShell::resize_to(WindowId id, int width, int height) {
    return request(id, [width, height](WindowEntry& e) { gtk_window_resize(e.window, width, height); });
}

Status GtkShell::focus(WindowId id) {
    // Focus never shows a hidden window: showing is a request of its own.
    return request(id, [](WindowEntry& e) {
        if (gtk_widget_get_visible(GTK_WIDGET(e.window))) gtk_window_present(e.window);
    });
}

Status GtkShell::close(WindowId id) {
    return request(id, [](WindowEntry& e) {
        if (gtk_widget_get_realized(GTK_WIDGET(e.window))) {
            gtk_window_close(e.window);
            return;
        }
        // gtk_window_close() ignores a window that was never shown; close it the same way: the
        // close request first (its handlers may keep the window), then the window goes.
        GdkEvent* event = gdk_event_new(GDK_DELETE);
        gboolean kept = FALSE;
        g_signal_emit_by_name(e.window, "delete-event", event, &kept);
        gdk_event_free(event);
        if (!kept) gtk_widget_destroy(GTK_WIDGET(e.window));
    });
}

Result<bool> GtkShell::is_visible(WindowId id) {
    return query<bool>([this, id]() -> Result<bool> {
        WindowEntry* e = entry(id);
        if (e == nullptr) return fail(Error::Code::WindowNotFound, "the window is closed");
        return gtk_widget_get_visible(GTK_WIDGET(e->window)) != FALSE;
    });
}

Status GtkShell::navigate(WindowId id, const Url& url) {
    return request(id, [address = url.str()](WindowEntry& e) {
        if (e.error_page_coming) {
            e.navigation_after_error_page = address;
            return;
        }
        webkit_web_view_load_uri(e.view, address.c_str());
    });
}

Result<Url> GtkShell::url(WindowId id) {
    return query<Url>([this, id]() -> Result<Url> {
        WindowEntry* e = entry(id);
        if (e == nullptr) return fail(Error::Code::WindowNotFound, "the window is closed");
        const char* uri = webkit_web_view_get_uri(e->view);
        auto parsed = Url::parse(uri ? uri : "");
        if (!parsed) return fail(Error::Code::InvalidAddress, std::string("unreadable address: ") + (uri ? uri : ""));
        return *parsed;
    });
}

Result<bool> GtkShell::is_maximized(WindowId id) {
    return query<bool>([this, id]() -> Result<bool> {
        WindowEntry* e = entry(id);
        if (e == nullptr) return fail(Error::Code::WindowNotFound, "the window is closed");
        return gtk_window_is_maximized(e->window) != FALSE;
    });
}

Result<bool> GtkShell::is_minimized(WindowId id) {
    return query<bool>([this, id]() -> Result<bool> {
        WindowEntry* e = entry(id);
        if (e == nullptr) return fail(Error::Code::WindowNotFound, "the window is closed");
        // Minimized is the iconified state; a minimized window still counts as visible.
        GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(e->window));
        if (window == nullptr) return false;
        return (gdk_window_get_state(window) & GDK_WINDOW_STATE_ICONIFIED) != 0;
    });
}

Result<double> GtkShell::scale_factor(WindowId id) {
    return query<double>([this, id]() -> Result<double> {
        WindowEntry* e = entry(id);
        if (e == nullptr) return fail(Error::Code::WindowNotFound, "the window is closed");
        return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(e->window)));
    });
}

Result<PhysicalPosition> GtkShell::outer_position(WindowId id) {
    return query<PhysicalPosition>([this, id]() -> Result<PhysicalPosition> {
        WindowEntry* e = entry(id);
        if (e == nullptr) return fail(Error::Code::WindowNotFound, "the window is closed");
        int x = 0, y = 0;
        gtk_window_get_position(e->window, &x, &y);  // the frame's corner, logical pixels
        const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(e->window));
        return PhysicalPosition{x * scale, y * scale};
    });
}

Result<PhysicalSize> GtkShell::inner_size(WindowId id) {
    return query<PhysicalSize>([this, id]() -> Result<PhysicalSize> {
        WindowEntry* e = entry(id);
        if (e == nullptr) return fail(Error::Code::WindowNotFound, "the window is closed");
        int width = 0, height = 0;
        gtk_window_get_size(e->window, &width, &height);  // the content, logical pixels
        const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(e->window));
        return PhysicalSize{width * scale, height * scale};
    });
}

Status GtkShell::listen(WindowId id, WindowEventHandler handler) {
    return request(id, [handler = std::move(handler)](WindowEntry& e) { e.on_event = handler; });
}

Status GtkShell::set_cookie(WindowId id, const Cookie& cookie) {
    if (cookie.name.empty() || cookie.domain.empty()) return fail("a cookie needs a name and a domain");
    return request(id, [cookie](WindowEntry& e) {
        WebKitCookieManager* manager =
            webkit_website_data_manager_get_cookie_manager(webkit_web_view_get_website_data_manager(e.view));
        SoupCookie* soup = to_soup(cookie);
        webkit_cookie_manager_add_cookie(manager, soup, nullptr, nullptr, nullptr);
        soup_cookie_free(soup);
    });
}

Result<std::vector<Cookie>> GtkShell::cookies(WindowId id, const Url& url) {
    using List = std::vector<Cookie>;
    return query_async<List>([this, id, address = url.str()](std::function<void(Result<List>)> done) {
        WindowEntry* e = entry(id);
        if (e == nullptr) return done(fail(Error::Code::WindowNotFound, "the window is closed"));
        WebKitCookieManager* manager =
            webkit_website_data_manager_get_cookie_manager(webkit_web_view_get_website_data_manager(e->view));
        auto* finish = new AsyncDone([done](GObject* source, GAsyncResult* result) {
            GError* error = nullptr;
            GList* found = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
            if (error) return done(fail(from_gerror(error, "reading cookies")));
            List cookies;
            for (GList* item = found; item; item = item->next) cookies.push_back(from_soup(static_cast<SoupCookie*>(item->data)));
            g_list_free_full(found, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
            done(std::move(cookies));
        });
        webkit_cookie_manager_get_cookies(manager, address.c_str(), nullptr, &async_trampoline, finish);
    });
}

Result<std::vector<Screen>> GtkShell::screens() {
    return query<std::vector<Screen>>([]() -> Result<std::vector<Screen>> {
        GdkDisplay* display = gdk_display_get_default();
        if (display == nullptr) return fail("no display");
        std::vector<Screen> screens;
        for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
            GdkMonitor* monitor = gdk_display_get_monitor(display, i);
            GdkRectangle area;
            gdk_monitor_get_geometry(monitor, &area);
            const int scale = gdk_monitor_get_scale_factor(monitor);
            // GDK gives logical pixels; the interface speaks physical ones.
            screens.push_back({{area.x * scale, area.y * scale}, {area.width * scale, area.height * scale}, double(scale)});
        }
        return screens;
    });
}

Result<std::filesystem::path> GtkShell::app_config_dir() {
    auto base = xdg_dir("XDG_CONFIG_HOME", ".config");
    if (!base) return fail(base.error());
    return *base / m_config.identifier;
}

Result<std::filesystem::path> GtkShell::user_config_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }

Status GtkShell::watch_navigation(WindowId id, AddressHandler on_address, LoadFailedHandler on_failed) {
    return request(id, [on_address = std::move(on_address), on_failed = std::move(on_failed)](WindowEntry& e) {
        e.on_address = on_address;
        e.on_load_failed = on_failed;
    });
}

Status GtkShell::open_uri(const std::string& address) {
    if (m_config.opener) return m_config.opener(address);
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) return fail(from_gerror(error, "opening"));
    return {};
}

void GtkShell::spawn(Task task) { m_workers.submit(std::move(task)); }
void GtkShell::spawn_blocking(Task task) { m_blocking.submit(std::move(task)); }
void GtkShell::sleep_for(std::chrono::milliseconds duration) {
    std::unique_lock lock(m_sleep_mutex);
    m_sleep_wake.wait_for(lock, duration, [this] { return m_ended; });
}

Result<std::string> GtkShell::run_script(WindowId id, std::string function_body) {
    return query_async<std::string>([this, id, body = std::move(function_body)](std::function<void(Result<std::string>)> done) {
        WindowEntry* e = entry(id);
        if (e == nullptr) return done(fail(Error::Code::WindowNotFound, "the window is closed"));
        auto* finish = new AsyncDone([done](GObject* source, GAsyncResult* result) {
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (value == nullptr) return done(fail(from_gerror(error, "script")));
            char* json = jsc_value_to_json(value, 0);
            std::string text = json ? json : "null";
            g_free(json);
            g_object_unref(value);
            done(std::move(text));
        });
        webkit_web_view_call_async_javascript_function(e->view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                       &async_trampoline, finish);
    });
}

Result<WindowInfo> GtkShell::inspect(WindowId id) {
    return query<WindowInfo>([this, id]() -> Result<WindowInfo> {
        WindowEntry* e = entry(id);
        if (e == nullptr) return fail(Error::Code::WindowNotFound, "the window is closed");
        WindowInfo info;
        info.title = gtk_window_get_title(e->window) ? gtk_window_get_title(e->window) : "";
        info.visible = gtk_widget_get_visible(GTK_WIDGET(e->window));
        info.resizable = gtk_window_get_resizable(e->window);
        info.maximizable = e->maximizable;
        info.maximized = gtk_window_is_maximized(e->window);
        gtk_window_get_position(e->window, &info.x, &info.y);
        gtk_window_get_size(e->window, &info.width, &info.height);
        info.loading = webkit_web_view_is_loading(e->view);
        if (e->min_inner_size) {
            info.min_width = static_cast<int>(e->min_inner_size->width);
            info.min_height = static_cast<int>(e->min_inner_size->height);
        }
        return info;
    });
}

}  // namespace karvo::shell::gtk
