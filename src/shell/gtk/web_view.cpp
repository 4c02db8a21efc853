/*
 * Carries a web view's signals to its window's navigation ledger and handlers, and the answers
 * back to the engine. Every handler that watch_web_view connects gets the window's entry as its
 * data. Most turn engine values into plain strings and flags, ask or tell the ledger in that
 * entry, then load, ignore, download, hand over to the system or report as it answers. The ledger
 * is the state the signals share, and watch_web_view replaces it, so that call has to come before
 * load_address or any other use of the entry's ledger. Views are made here too, either for a
 * window at once or as a spare that gets its window's scripts later.
 */
#include "shell/gtk/web_view.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/builtin_origin.hpp"
#include "base/text.hpp"
#include "shell/gtk/glib.hpp"
#include "shell/gtk/window.hpp"
#include "shell/hand_off.hpp"
#include "view/popup_geometry.hpp"

namespace karvo::shell::gtk {
namespace {

// A frozen prototype also stops plain assignment of an inherited name: after this, setting
// toString on an ordinary object that has none of its own does nothing, or throws in strict mode.
// Scripts added to these pages have to define such properties instead.
constexpr const char* freeze_prototype_script = "Object.freeze(Object.prototype);";

// Null is read as an empty address, so callers have only the empty optional to test for.
std::optional<Url> parse(const char* address) { return Url::parse(address ? address : ""); }

// Gives one kind for each request. A page may ask for camera and microphone in a single request;
// video is tested before audio, so the handler is asked once, for Camera.
PermissionKind permission_kind(WebKitPermissionRequest* request) {
    if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return PermissionKind::Notifications;
    if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return PermissionKind::ClipboardRead;
    if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return PermissionKind::Geolocation;
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        // Screen capture arrives as the same request type as camera and microphone. It is picked
        // out first so that it reaches the handler as Other and not as a camera.
        if (webkit_user_media_permission_is_for_display_device(media)) return PermissionKind::Other;
        if (webkit_user_media_permission_is_for_video_device(media)) return PermissionKind::Camera;
        if (webkit_user_media_permission_is_for_audio_device(media)) return PermissionKind::Microphone;
    }
    return PermissionKind::Other;
}

std::string text(const char* address) { return address ? address : ""; }

// The view's current address, as the ledger reads it.
std::string current(WebKitWebView* view) { return text(webkit_web_view_get_uri(view)); }

view::Loading loading(WebKitWebView* view) {
    return webkit_web_view_is_loading(view) ? view::Loading::Yes : view::Loading::No;
}

// A response the engine would save rather than show.
bool is_download(WebKitResponsePolicyDecision* response) {
    // A type the engine cannot show is a file whatever its headers say, so the headers are read
    // only for the types it can show.
    if (!webkit_response_policy_decision_is_mime_type_supported(response)) return true;
    // A response that did not come over HTTP has no headers, and then only the type counts.
    SoupMessageHeaders* headers =
        webkit_uri_response_get_http_headers(webkit_response_policy_decision_get_response(response));
    const char* disposition = headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
    // Only the start of the value is compared, since parameters may follow: attachment;
    // filename="a.pdf" is a download, inline; filename="a.pdf" is not.
    return disposition && ascii_istarts_with(trim_http_whitespace(disposition), "attachment");
}

// The window's rules as its ledger asks them. A rule that throws leaves the engine's default: the
// navigation goes ahead, the file is not saved.
view::NavigationRules rules_of(WindowEntry& entry) {
    // The lambdas refer to the entry and are kept in that entry's own ledger, so the entry must
    // stay at one address while it is watched. Whether a handler exists is read only here: one set
    // later on an entry that had none is not asked. Which handler is called is read anew at each
    // question.
    view::NavigationRules rules;
    if (entry.web.on_navigation) {
        rules.navigation = [&entry](const NavigationRequest& request) {
            auto verdict = NavigationVerdict::Allow;
            guarded([&] { verdict = entry.web.on_navigation(entry.handle(), request); });
            return verdict;
        };
    }
    if (entry.web.on_download) {
        rules.download = [&entry](const DownloadRequest& request) {
            auto verdict = DownloadVerdict::Refuse;
            guarded([&] { verdict = entry.web.on_download(entry.handle(), request); });
            return verdict;
        };
    }
    return rules;
}

void hand_off(WindowEntry* entry, const std::optional<Url>& address) {
    if (address) hand_to_system(entry->owner.shell(), *address);
}

// The address is read from the view at the time of the report. One that does not parse is dropped,
// and the handler is not called.
void report_address(WebKitWebView* view, WindowEntry* entry) {
    if (!entry->web.on_address) return;
    const auto address = parse(webkit_web_view_get_uri(view));
    if (address) guarded([&] { entry->web.on_address(entry->handle(), *address); });
}

// The ledger hears of the start, commit and finish before any handler does, and its answer settles
// both whether a waiting address is loaded now and whether the program is told.
void load_changed(WebKitWebView* view, WebKitLoadEvent event, WindowEntry* entry) {
    auto& ledger = entry->web.ledger;
    view::LoadAnswer answer;
    PageLoad kind;
    switch (event) {
        case WEBKIT_LOAD_STARTED:
            // The ledger may have held back an address until the engine began its next load.
            // Loading it here replaces the load that has just started, and nothing is reported for
            // that start.
            if (const auto waiting = ledger.load_started(current(view)))
                webkit_web_view_load_uri(view, waiting->c_str());
            return;
        case WEBKIT_LOAD_COMMITTED:
            answer = ledger.committed(current(view));
            kind = PageLoad::Committed;
            // At a commit the address handler is called before the page-load handler, so the
            // latter can rely on the new address having been reported.
            if (answer.report) report_address(view, entry);
            break;
        case WEBKIT_LOAD_FINISHED:
            answer = ledger.finished(loading(view));
            kind = PageLoad::Finished;
            break;
        // This leaves redirects, which neither the ledger nor the handlers are told of here;
        // decide_policy sees them as navigation actions with the redirect flag set.
        default: return;
    }
    if (answer.load) webkit_web_view_load_uri(view, answer.load->c_str());
    if (!answer.report || !entry->web.on_page_load) return;
    const auto address = parse(webkit_web_view_get_uri(view));
    if (address) guarded([&] { entry->web.on_page_load(entry->handle(), kind, *address); });
}

// The engine ends the refused load whatever is returned, so once the certificate is allowed for
// the host the address has to be loaded again. TRUE keeps the refusal from load_failed; FALSE lets
// it go there as an ordinary failure.
gboolean tls_errors(WebKitWebView* view, char* failing_uri, GTlsCertificate* certificate, GTlsCertificateFlags,
                    WindowEntry* entry) {
    const WebContext& context = entry->owner.web_context();
    const auto failing = parse(failing_uri);
    if (!failing || !context.development_ca().allow(context.get(), *failing, certificate)) return FALSE;
    webkit_web_view_load_uri(view, failing_uri);
    return TRUE;
}

// TRUE tells the engine that the decision has been made here, FALSE leaves it to the engine's
// default. Each path that returns TRUE must therefore have called ignore or download on the
// decision first.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                       WindowEntry* entry) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;  // decided in `create`
    auto& ledger = entry->web.ledger;
    view::PolicyAnswer answer;
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        // The order of the tests matters: a download is a File even when it is the main frame's
        // own resource, so following a link to an attachment is not taken for a new page. What is
        // neither a download nor the main frame's document stays an inner frame's.
        auto kind = view::Response::InnerFrameDocument;
        if (is_download(response)) {
            kind = view::Response::File;
        } else if (webkit_response_policy_decision_is_main_frame_main_resource(response)) {
            kind = view::Response::MainFrameDocument;
        }
        answer = ledger.response(text(uri), kind);
    } else {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        answer = ledger.action(text(uri), {webkit_navigation_action_is_user_gesture(action) != FALSE,
                                           webkit_navigation_action_is_redirect(action) != FALSE});
    }
    // Handing over is separate from the decision on the load: an address in the answer goes to the
    // system whichever decision follows.
    hand_off(entry, answer.hand_to_system);
    switch (answer.decision) {
        case view::PolicyDecision::Default: return FALSE;
        case view::PolicyDecision::Ignore: webkit_policy_decision_ignore(decision); return TRUE;
        // The engine now starts a download for this response, and accept_download puts it to the
        // ledger by its address.
        case view::PolicyDecision::Download: webkit_policy_decision_download(decision); return TRUE;
    }
    return FALSE;
}

// A null result opens no pop-up. Otherwise the handler has already made the window, its view
// related to the opener's, and the engine itself loads the address into the view returned, so
// there is no load call here.
GtkWidget* create(WebKitWebView*, WebKitNavigationAction* action, WindowEntry* entry) {
    if (!entry->web.on_new_window) return nullptr;
    // window.open() without an address asks for an empty one; it opens nothing of the service.
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const auto address = Url::parse(uri && *uri ? uri : "about:blank");
    if (!address) return nullptr;

    // The geometry the page asked for is known only at ready-to-show (below).
    const bool user_input = entry->web.ledger.new_window({webkit_navigation_action_is_user_gesture(action) != FALSE});
    // The user_input value is the ledger's answer, which takes the engine's gesture flag as its
    // input. It is asked for once and serves three times: in this request, for handing over to the
    // system, and for the pop-up's own ledger.
    const NewWindowRequest request{*address, std::nullopt, std::nullopt, entry->id, user_input};
    NewWindowVerdict verdict;
    guarded([&] { verdict = entry->web.on_new_window(entry->handle(), request); });
    switch (verdict.verdict) {
        case NavigationVerdict::Allow: break;
        case NavigationVerdict::Refuse: return nullptr;
        case NavigationVerdict::HandToSystem:
            // Only what the user asked for leaves, once.
            if (user_input) hand_to_system(entry->owner.shell(), *address);
            return nullptr;
    }
    // Allow alone is not enough, since the engine needs a view to load into: without a window in
    // the verdict nothing opens.
    if (!verdict.window) return nullptr;
    // The verdict names the window and not its entry. If the owner no longer knows that id, no
    // view is returned.
    WindowEntry* popup = entry->owner.find_window(verdict.window->id());
    if (popup == nullptr) return nullptr;
    // The click that opened the pop-up is spent here; the pop-up's first navigation carries it.
    if (user_input) popup->web.ledger.opened_by_user_input();
    return GTK_WIDGET(popup->view);
}

void ready_to_show(WebKitWebView* view, WindowEntry* entry) {
    // The flag is cleared at the first signal, so a second one cannot resize or move a window the
    // user has arranged since. A window that does not wait for the signal is left alone.
    if (!std::exchange(entry->web.show_when_ready, false)) return;  // the engine may say it twice
    WebKitWindowProperties* properties = webkit_web_view_get_window_properties(view);
    GdkRectangle geometry{};
    webkit_window_properties_get_geometry(properties, &geometry);
    // Size and position are judged together but come back as separate optionals; whichever is
    // missing leaves the window as it was created.
    const auto placement = view::popup_placement({geometry.x, geometry.y, geometry.width, geometry.height,
                                                  webkit_window_properties_get_toolbar_visible(properties) != FALSE});
    if (placement.size) {
        gtk_window_resize(entry->window, int(placement.size->width), int(placement.size->height));
    }
    if (placement.position) gtk_window_move(entry->window, int(placement.position->x), int(placement.position->y));
    // Shown last, so that the window does not first appear at its old size or place.
    gtk_widget_show(GTK_WIDGET(entry->window));
}

// The address also changes when a load is only asked for, and changes back when that load is
// refused or fails; a new page's address is reported at its commit, a change within the page
// (history.pushState, a fragment) at once.
void address_changed(WebKitWebView* view, GParamSpec*, WindowEntry* entry) {
    if (entry->web.ledger.address_changed(current(view), loading(view))) report_address(view, entry);
}

gboolean load_failed(WebKitWebView*, WebKitLoadEvent event, char* failing_uri, GError* error, WindowEntry* entry) {
    // A load the navigation rules refused, or one a newer load replaced, did not fail by itself.
    auto kind = event == WEBKIT_LOAD_STARTED ? view::LoadError::BeforeResponse : view::LoadError::AfterResponse;
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
        kind = view::LoadError::Cancelled;
    }
    const auto answer = entry->web.ledger.failed(text(failing_uri), kind);
    // A failed load can also end with its address going to the system, as a policy answer can.
    hand_off(entry, answer.hand_to_system);
    const auto address = parse(failing_uri);
    // Cancelled loads are reported too, with what the ledger made of them in the failure value, so
    // the handler has to look at it before it treats the call as a real failure.
    if (entry->web.on_load_failed && address) {
        guarded([&] { entry->web.on_load_failed(entry->handle(), *address, answer.failure); });
    }
    // TRUE suppresses the engine's error page. FALSE lets the engine show it, and that page is a
    // load of its own whose signals come back through load_changed.
    return answer.engine_error_page ? FALSE : TRUE;
}

void web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, WindowEntry* entry) {
    // The ledger is told even when there is no handler, and before it, so a handler that loads a
    // page again finds the ledger already past the end of the old process.
    entry->web.ledger.web_process_ended();
    if (!entry->web.on_web_process_ended) return;
    // Crashed also stands for any reason that the two tests below do not name.
    WebProcessEnd end = WebProcessEnd::Crashed;
    if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) end = WebProcessEnd::MemoryLimit;
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) end = WebProcessEnd::Terminated;
    auto address = parse(webkit_web_view_get_uri(view));
    // The handler takes an address in every case, so a view without a readable one is reported as
    // about:blank.
    if (!address) address = Url::parse("about:blank");
    guarded([&] { entry->web.on_web_process_ended(entry->handle(), end, *address); });
}

// Counts the user's presses on the page before the engine sees them.
gboolean user_input(GtkWidget*, GdkEvent* event, WindowEntry* entry) {
    // Only the beginning of a press counts; releases, movements and the later events of a touch do
    // not. A double click counts as two: GDK sends two GDK_BUTTON_PRESS events and a
    // GDK_2BUTTON_PRESS, which is passed over.
    const auto type = gdk_event_get_event_type(event);
    if (type == GDK_BUTTON_PRESS || type == GDK_KEY_PRESS || type == GDK_TOUCH_BEGIN) entry->web.ledger.user_input();
    return FALSE;
}

// The window is asked to close and not destroyed, so a page's window.close() brings the same
// CloseRequested event as the user's own close.
void close_requested(WebKitWebView*, WindowEntry* entry) { gtk_window_close(entry->window); }

// With no handler, a Default answer or a handler that throws, FALSE is returned and the engine's
// own default applies, which is to deny.
gboolean permission_request(WebKitWebView*, WebKitPermissionRequest* request, WindowEntry* entry) {
    if (!entry->web.on_permission) return FALSE;
    PermissionDecision decision = PermissionDecision::Default;
    guarded([&] { decision = entry->web.on_permission(entry->handle(), permission_kind(request)); });
    switch (decision) {
        case PermissionDecision::Allow: webkit_permission_request_allow(request); return TRUE;
        case PermissionDecision::Deny: webkit_permission_request_deny(request); return TRUE;
        case PermissionDecision::Default: return FALSE;
    }
    return FALSE;
}

// A null allow list puts no limit on the addresses; any other list must end in a null pointer. The
// engine keeps its own copies of the source and the patterns, so the caller's strings may go after
// the call, and the manager holds its own reference to the script.
void add_script(WebKitUserContentManager* content, const char* source, WebKitUserContentInjectedFrames frames,
                const char* const* allow) {
    WebKitUserScript* script =
        webkit_user_script_new(source, frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

// The scripts the window's spec gives its pages, at the start of each top document of the
// origins each names.
void add_window_scripts(WebKitUserContentManager* content, const WindowSpec& spec) {
    for (const auto& script : spec.init_scripts) {
        // The engine's address patterns match scheme and host but cannot name a port; the scripts
        // themselves compare the full origin.
        std::vector<std::string> patterns;
        for (const auto& origin : script.origins) {
            if (const auto url = Url::parse(origin)) patterns.push_back(url->scheme() + "://" + url->host() + "/*");
        }
        std::vector<const char*> allow;
        // The pointers are taken only when the list of patterns is complete: a string added later
        // could make the vector move its strings and leave earlier pointers dangling.
        for (const auto& pattern : patterns) allow.push_back(pattern.c_str());
        allow.push_back(nullptr);
        add_script(content, script.source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                   patterns.empty() ? nullptr : allow.data());
    }
}

// The address a spare view's first navigation asks for, and refuses: no page has it.
const std::string& spare_address() {
    // The two handlers below compare this text exactly with what the engine reports, so it is
    // written in the engine's normal form, with the slash of the path before the fragment.
    static const std::string address = builtin_origin() + "/#spare";
    return address;
}

gboolean refuse_spare_navigation(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    // Every other address falls through to the handlers connected after this one, so the window's
    // first real navigation is judged by its own rules.
    if (text(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action))) != spare_address()) return FALSE;
    // Refusing the navigation makes the engine report a failed load, which spare_navigation_failed
    // then takes.
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// TRUE ends the signal here: no error page is loaded into the spare view, and the handlers of a
// window that has taken it meanwhile do not hear of a failure.
gboolean spare_navigation_failed(WebKitWebView*, WebKitLoadEvent, char* failing_uri, GError*, gpointer) {
    return text(failing_uri) == spare_address() ? TRUE : FALSE;
}

}  // namespace

// The view returned has a floating reference, which the container it is put into takes over; a
// caller without a container has to sink it.
WebKitWebView* create_web_view(const WebContext& context, const WindowSpec& spec, WebKitWebView* opener) {
    // The spec is not read for a pop-up: it shares its opener's content manager, where scripts
    // added now would also reach the opener's pages.
    if (opener != nullptr) {
        // A related view starts from the default settings, not its opener's.
        return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener, "settings",
                                            webkit_web_view_get_settings(opener), nullptr));
    }
    auto content = adopt(webkit_user_content_manager_new());
    // Added ahead of the window's own scripts, and in all frames, whereas those run in the top
    // frame only.
    if (context.freeze_prototype()) {
        add_script(content.get(), freeze_prototype_script, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, nullptr);
    }
    add_window_scripts(content.get(), spec);
    return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "settings",
                                        context.settings(), "user-content-manager", content.get(), nullptr));
}

GRef<WebKitWebView> create_spare_web_view(const WebContext& context) {
    // No container holds the spare view yet, so its floating reference is sunk here and passed to
    // the caller by adopt. The empty spec adds no window scripts, as the window is not known yet.
    auto* view = WEBKIT_WEB_VIEW(g_object_ref_sink(create_web_view(context, WindowSpec{}, nullptr)));
    // Connected first, these keep the spare navigation from every later handler, also when its
    // question or its end comes after the window's own first load has replaced it.
    g_signal_connect(view, "decide-policy", G_CALLBACK(&refuse_spare_navigation), nullptr);
    // Both handlers stay connected for the life of the view. They carry no entry, so they do not
    // depend on the window that takes it.
    g_signal_connect(view, "load-failed", G_CALLBACK(&spare_navigation_failed), nullptr);
    webkit_web_view_load_uri(view, spare_address().c_str());
    return adopt(view);
}

void take_spare_web_view(WebKitWebView* spare, const WindowSpec& spec) {
    // Has to come before the window's first load, because a script for the document start has no
    // effect on a document that has already begun, and only once for each spare view, because
    // every call adds the scripts again.
    add_window_scripts(webkit_web_view_get_user_content_manager(spare), spec);
}

void watch_web_view(WindowEntry& entry) {
    // Set before any signal is connected, so that no handler meets a ledger without the window's
    // rules. The navigation and download handlers must be in the entry by now, as rules_of looks
    // for them only once.
    entry.web.ledger = view::NavigationLedger(rules_of(entry));
    auto& connections = entry.connections;
    WebKitWebView* view = entry.view;
    connections.connect(view, "load-changed", &load_changed, &entry);
    connections.connect(view, "load-failed-with-tls-errors", &tls_errors, &entry);
    connections.connect(view, "decide-policy", &decide_policy, &entry);
    connections.connect(view, "create", &create, &entry);
    connections.connect(view, "ready-to-show", &ready_to_show, &entry);
    connections.connect(view, "close", &close_requested, &entry);
    connections.connect(view, "permission-request", &permission_request, &entry);
    connections.connect(view, "notify::uri", &address_changed, &entry);
    connections.connect(view, "load-failed", &load_failed, &entry);
    connections.connect(view, "web-process-terminated", &web_process_terminated, &entry);
    // Handlers connected to these event signals run before the widget's own, which is how a press
    // reaches the ledger ahead of the navigation it causes.
    for (const char* press : {"button-press-event", "key-press-event", "touch-event"}) {
        connections.connect(GTK_WIDGET(view), press, &user_input, &entry);
    }
}

bool accept_download(WindowEntry& entry, WebKitDownload* download) {
    // The address of the request is what links this download to the response judged in
    // decide_policy, which gave the ledger the same text.
    return entry.web.ledger.download_started(text(webkit_uri_request_get_uri(webkit_download_get_request(download))));
}

void save_chosen_file(WindowEntry& entry, const std::string& uri) {
    // The rule is asked before anything starts, so a refusal leaves no download to cancel.
    if (entry.web.ledger.file_chosen(uri)) webkit_web_view_download_uri(entry.view, uri.c_str());
}

void load_address(WindowEntry& entry, const std::string& address) {
    // No value means that the address cannot be loaded yet; the ledger keeps it, and load_changed
    // loads it when a later signal's answer gives it back.
    if (const auto now = entry.web.ledger.navigate(address)) webkit_web_view_load_uri(entry.view, now->c_str());
}

bool forget_history(WebKitWebView* view) {
    // The engine has no call to clear the list, but it restores a list from its own session state:
    // the state (version 2, a variant) cut down to its current entry is the one-entry list. The
    // current entry keeps the page's own identity, so the page is kept, not loaded again.
    constexpr std::uint16_t known_version = 2;
    // The serialized bytes carry no type of their own, so this must match the engine's layout
    // exactly. Its three outer parts are used below as children 0, 1 and 2: the version, the list
    // of entries and the optional index of the current one.
    static constexpr char state_type[] = "(qa(s(ssssasmayxx(ii)dm(sa(uaysxmxmds))av)u)mu)";
    using State = std::unique_ptr<WebKitWebViewSessionState, decltype(&webkit_web_view_session_state_unref)>;
    using Bytes = std::unique_ptr<GBytes, decltype(&g_bytes_unref)>;
    using Variant = std::unique_ptr<GVariant, decltype(&g_variant_unref)>;

    const State state(webkit_web_view_get_session_state(view), &webkit_web_view_session_state_unref);
    const Bytes bytes(webkit_web_view_session_state_serialize(state.get()), &g_bytes_unref);
    // FALSE makes GLib check the bytes against the type, which gives the normal form test below
    // its meaning: bytes in another layout are turned down there before any part is read.
    const Variant whole(g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE(state_type), bytes.get(), FALSE)),
                        &g_variant_unref);
    if (!g_variant_is_normal_form(whole.get())) return false;
    const Variant version(g_variant_get_child_value(whole.get(), 0), &g_variant_unref);
    const Variant items(g_variant_get_child_value(whole.get(), 1), &g_variant_unref);
    const Variant current(g_variant_get_child_value(whole.get(), 2), &g_variant_unref);
    if (g_variant_get_uint16(version.get()) != known_version) return false;
    const Variant index(g_variant_get_maybe(current.get()), &g_variant_unref);
    // A view that has shown no page has no current entry. With three entries the index may be 0 to
    // 2; a 3 would make the child lookup below read past the list.
    if (!index || g_variant_get_uint32(index.get()) >= g_variant_n_children(items.get())) return false;

    GVariant* shown = g_variant_get_child_value(items.get(), g_variant_get_uint32(index.get()));
    // Of five entries with index 3, the new list holds only that fourth one, and the index becomes
    // 0 to match. The new values are floating, and the tuple takes them over, so they need no
    // unref.
    GVariant* parts[] = {
        g_variant_new_uint16(known_version),
        g_variant_new_array(nullptr, &shown, 1),
        g_variant_new_maybe(G_VARIANT_TYPE_UINT32, g_variant_new_uint32(0)),
    };
    g_variant_unref(shown);  // the array holds it now
    const Variant cut(g_variant_ref_sink(g_variant_new_tuple(parts, 3)), &g_variant_unref);
    const Bytes cut_bytes(g_variant_get_data_as_bytes(cut.get()), &g_bytes_unref);
    const State one(webkit_web_view_session_state_new(cut_bytes.get()), &webkit_web_view_session_state_unref);
    // The engine gives null for a state it cannot read.
    if (!one) return false;
    // The first call that changes the view; every return above leaves its list as it was.
    webkit_web_view_restore_session_state(view, one.get());
    return true;
}

}  // namespace karvo::shell::gtk
