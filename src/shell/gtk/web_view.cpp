#include "shell/gtk/web_view.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/builtin_origin.hpp"
#include "base/text.hpp"
#include "shell/gtk/glib.hpp"
#include "shell/gtk/window.hpp"
#include "shell/hand_off.hpp"
#include "view/navigation.hpp"
#include "view/popup_geometry.hpp"

namespace karvo::shell::gtk {
namespace {

constexpr const char* freeze_prototype_script = "Object.freeze(Object.prototype);";

std::optional<Url> parse(const char* address) { return Url::parse(address ? address : ""); }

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

constexpr std::size_t pending_navigations_kept = 16;

bool is_web(const Url& address) { return address.scheme() == "https" || address.scheme() == "http"; }

// Whether the window's navigation rule refuses the navigation, when these are the stage at which
// it is judged. `input` is the input count that the navigation came from. A refusal of what the
// user asked for uses up that input, and only what the user asked for is handed to the system.
bool refused(WindowEntry* entry, const view::NavigationFacts& facts, const Url& address, std::uint64_t input) {
    const auto judgement = view::judge_navigation(facts, address);
    if (!judgement.judge || !entry->web.on_navigation) return false;
    auto verdict = NavigationVerdict::Allow;
    guarded([&] { verdict = entry->web.on_navigation(entry->handle(), {address, judgement.user_initiated}); });
    if (verdict == NavigationVerdict::Allow) return false;
    if (!judgement.user_initiated) return true;
    entry->web.input_used = std::max(entry->web.input_used, input);
    if (verdict == NavigationVerdict::HandToSystem) hand_to_system(entry->owner.shell(), address);
    return true;
}

// What the engine said of the web navigation to `address` when it was asked for: the newest such
// navigation, taken off the list.
WebViewState::PendingNavigation take_pending(WebViewState& web, std::string_view address) {
    auto& pending = web.pending_navigations;
    for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
        if (it->address != address) continue;
        auto found = std::move(*it);
        pending.erase(std::next(it).base());
        return found;
    }
    return {};
}

// Whether the user's input that led to a navigation asked for before is still unused.
bool still_user_input(const WebViewState& web, const WebViewState::PendingNavigation& pending) {
    return pending.user_input && pending.input > web.input_used;
}

// Facts of the main frame's answer for a navigation asked for before (a response or a failure).
view::NavigationFacts main_frame_answer(WebViewState& web, std::string_view address, std::uint64_t& input) {
    const auto pending = take_pending(web, address);
    input = pending.input;
    return {view::NavigationStage::MainFrameResponse, still_user_input(web, pending), pending.redirect};
}

// A response the engine would save rather than show.
bool is_download(WebKitResponsePolicyDecision* response) {
    if (!webkit_response_policy_decision_is_mime_type_supported(response)) return true;
    SoupMessageHeaders* headers =
        webkit_uri_response_get_http_headers(webkit_response_policy_decision_get_response(response));
    const char* disposition = headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
    return disposition && ascii_istarts_with(trim_http_whitespace(disposition), "attachment");
}

// Asks the window's download rule; a download the user asked for uses up that input.
bool download_allowed(WindowEntry* entry, const char* uri, bool user_input, std::uint64_t input) {
    auto& web = entry->web;
    const auto source = parse(uri);
    if (!source || !web.on_download) return false;
    bool allowed = false;
    guarded([&] { allowed = web.on_download(entry->handle(), {*source, user_input}) == DownloadVerdict::Save; });
    if (allowed && user_input) web.input_used = std::max(web.input_used, input);
    return allowed;
}

// The error page the engine puts up after a failed load is no longer awaited: a navigation that
// waited for it goes ahead. True when one did.
bool error_page_done(WebKitWebView* view, WebViewState& web) {
    web.error_page = WebViewState::ErrorPage::None;
    web.error_page_address.clear();
    auto waiting = std::exchange(web.navigation_after_error_page, std::nullopt);
    if (!waiting) return false;
    webkit_web_view_load_uri(view, waiting->c_str());
    return true;
}

void report_address(WebKitWebView* view, WindowEntry* entry) {
    const char* uri = webkit_web_view_get_uri(view);
    entry->web.reported_address = uri ? uri : "";
    if (!entry->web.on_address) return;
    const auto address = parse(uri);
    if (address) guarded([&] { entry->web.on_address(entry->handle(), *address); });
}

// A document without a response shows itself as the main frame's only when that frame commits to
// it. One the window does not take is left for the page the window was on, loaded again.
bool refused_commit(WebKitWebView* view, WindowEntry* entry) {
    const auto address = parse(webkit_web_view_get_uri(view));
    if (!address) return false;
    if (!refused(entry, {view::NavigationStage::MainFrameCommit}, *address, 0)) {
        if (is_web(*address) || is_builtin_origin(*address)) entry->web.allowed_address = address->str();
        return false;
    }
    if (!entry->web.allowed_address.empty()) load_address(*entry, entry->web.allowed_address);
    return true;
}

void load_changed(WebKitWebView* view, WebKitLoadEvent event, WindowEntry* entry) {
    using ErrorPage = WebViewState::ErrorPage;
    auto& web = entry->web;
    const char* current = webkit_web_view_get_uri(view);
    PageLoad kind;
    switch (event) {
        case WEBKIT_LOAD_STARTED:
            // Another page began loading instead of the error page: nothing more to wait for.
            if (web.error_page != ErrorPage::None && (current ? current : "") != web.error_page_address) {
                error_page_done(view, web);
            }
            return;
        case WEBKIT_LOAD_COMMITTED:
            if (refused_commit(view, entry)) return;
            kind = PageLoad::Committed;
            report_address(view, entry);
            break;
        case WEBKIT_LOAD_FINISHED:
            // A load superseded by a newer one still reports FINISHED; only the current one counts.
            if (webkit_web_view_is_loading(view)) return;
            if (web.error_page == ErrorPage::FailedLoadFinishing) {
                web.error_page = ErrorPage::Coming;  // this was the failed load's own end
            } else if (web.error_page == ErrorPage::Coming && error_page_done(view, web)) {
                return;
            }
            kind = PageLoad::Finished;
            break;
        default: return;
    }
    if (!web.on_page_load) return;
    const auto address = parse(current);
    if (address) guarded([&] { web.on_page_load(entry->handle(), kind, *address); });
}

gboolean tls_errors(WebKitWebView* view, char* failing_uri, GTlsCertificate* certificate, GTlsCertificateFlags,
                    WindowEntry* entry) {
    const WebContext& context = entry->owner.web_context();
    const auto failing = parse(failing_uri);
    if (!failing || !context.development_ca().allow(context.get(), *failing, certificate)) return FALSE;
    webkit_web_view_load_uri(view, failing_uri);
    return TRUE;
}

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                       WindowEntry* entry) {
    auto& web = entry->web;
    if (!web.on_navigation) return FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;  // decided in `create`

    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        // A file to save, in any frame, is the download rule's to decide, not the navigation's.
        if (is_download(response)) {
            const auto pending = take_pending(web, uri ? uri : "");
            if (download_allowed(entry, uri, still_user_input(web, pending), pending.input)) {
                web.approved_downloads.push_back(uri);
                if (web.approved_downloads.size() > pending_navigations_kept) web.approved_downloads.pop_front();
                webkit_policy_decision_download(decision);
            } else {
                webkit_policy_decision_ignore(decision);
            }
            return TRUE;
        }
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) {
            take_pending(web, uri ? uri : "");
            return FALSE;
        }
        std::uint64_t input = 0;
        const auto facts = main_frame_answer(web, uri ? uri : "", input);
        const auto address = parse(uri);
        if (address && !refused(entry, facts, *address, input)) return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const auto address = parse(uri);
    if (!address) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    const bool user_input = webkit_navigation_action_is_user_gesture(action) && web.input_count > web.input_used;
    const bool redirect = webkit_navigation_action_is_redirect(action);
    // Web navigations wait for their response; a link to a file the page made itself (blob:,
    // data:) may become a download.
    const auto& scheme = address->scheme();
    if (is_web(*address) || scheme == "blob" || scheme == "data") {
        web.pending_navigations.push_back({uri, user_input, redirect, web.input_count});
        if (web.pending_navigations.size() > pending_navigations_kept) web.pending_navigations.pop_front();
    }
    if (!refused(entry, {view::NavigationStage::Action, user_input, redirect}, *address, web.input_count)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

GtkWidget* create(WebKitWebView*, WebKitNavigationAction* action, WindowEntry* entry) {
    if (!entry->web.on_new_window) return nullptr;
    // window.open() without an address asks for an empty one; it opens nothing of the service.
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const auto address = Url::parse(uri && *uri ? uri : "about:blank");
    if (!address) return nullptr;

    // The geometry the page asked for is known only at ready-to-show (below).
    auto& web = entry->web;
    const bool user_input = webkit_navigation_action_is_user_gesture(action) && web.input_count > web.input_used;
    const NewWindowRequest request{*address, std::nullopt, std::nullopt, entry->id, user_input};
    if (user_input) web.input_used = web.input_count;
    NewWindowVerdict verdict;
    guarded([&] { verdict = web.on_new_window(entry->handle(), request); });
    switch (verdict.verdict) {
        case NavigationVerdict::Allow: break;
        case NavigationVerdict::Refuse: return nullptr;
        case NavigationVerdict::HandToSystem:
            // Only what the user asked for leaves, once.
            if (user_input) hand_to_system(entry->owner.shell(), *address);
            return nullptr;
    }
    if (!verdict.window) return nullptr;
    WindowEntry* popup = entry->owner.find_window(verdict.window->id());
    return popup ? GTK_WIDGET(popup->view) : nullptr;
}

void ready_to_show(WebKitWebView* view, WindowEntry* entry) {
    if (!std::exchange(entry->web.show_when_ready, false)) return;  // the engine may say it twice
    WebKitWindowProperties* properties = webkit_web_view_get_window_properties(view);
    GdkRectangle geometry{};
    webkit_window_properties_get_geometry(properties, &geometry);
    const auto placement = view::popup_placement({geometry.x, geometry.y, geometry.width, geometry.height,
                                                  webkit_window_properties_get_toolbar_visible(properties) != FALSE});
    if (placement.size) {
        gtk_window_resize(entry->window, int(placement.size->width), int(placement.size->height));
    }
    if (placement.position) gtk_window_move(entry->window, int(placement.position->x), int(placement.position->y));
    gtk_widget_show(GTK_WIDGET(entry->window));
}

// The address also changes when a load is only asked for, and changes back when that load is
// refused or fails; a new page's address is reported at its commit. Outside a load, a change to
// another address than the one reported last is one within the page (history.pushState, a
// fragment), which shows at once.
void address_changed(WebKitWebView* view, GParamSpec*, WindowEntry* entry) {
    if (webkit_web_view_is_loading(view)) return;
    const char* uri = webkit_web_view_get_uri(view);
    if ((uri ? uri : "") != entry->web.reported_address) report_address(view, entry);
}

gboolean load_failed(WebKitWebView*, WebKitLoadEvent event, char* failing_uri, GError* error, WindowEntry* entry) {
    auto& web = entry->web;
    // A load the navigation rules refused, or one a newer load replaced, did not fail by itself.
    const bool cancelled =
        g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
    const auto address = parse(failing_uri);
    // A load that failed before any response was not judged yet: it is now. One the window does not
    // take leaves the page as it was, without the engine's error page.
    bool refused_now = false;
    if (!cancelled && event == WEBKIT_LOAD_STARTED && address) {
        std::uint64_t input = 0;
        const auto facts = main_frame_answer(web, failing_uri, input);
        refused_now = refused(entry, facts, *address, input);
    }
    if (!cancelled && !refused_now) {
        web.error_page = WebViewState::ErrorPage::FailedLoadFinishing;
        web.error_page_address = failing_uri ? failing_uri : "";
    }
    if (web.on_load_failed && address) {
        const auto failure = cancelled || refused_now ? LoadFailure::Cancelled : LoadFailure::Failed;
        guarded([&] { web.on_load_failed(entry->handle(), *address, failure); });
    }
    return refused_now;  // otherwise the engine's own error page shows meanwhile
}

// The web process is gone, and with it every load and decision in flight: nothing of theirs will
// come back.
void web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, WindowEntry* entry) {
    auto& web = entry->web;
    web.error_page = WebViewState::ErrorPage::None;
    web.error_page_address.clear();
    web.navigation_after_error_page.reset();
    web.pending_navigations.clear();
    web.approved_downloads.clear();
    if (!web.on_web_process_ended) return;
    WebProcessEnd end = WebProcessEnd::Crashed;
    if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) end = WebProcessEnd::MemoryLimit;
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) end = WebProcessEnd::Terminated;
    auto address = parse(webkit_web_view_get_uri(view));
    if (!address) address = Url::parse("about:blank");
    guarded([&] { web.on_web_process_ended(entry->handle(), end, *address); });
}

// Counts the user's presses on the page before the engine sees them.
gboolean user_input(GtkWidget*, GdkEvent* event, WindowEntry* entry) {
    const auto type = gdk_event_get_event_type(event);
    if (type == GDK_BUTTON_PRESS || type == GDK_KEY_PRESS || type == GDK_TOUCH_BEGIN) ++entry->web.input_count;
    return FALSE;
}

void close_requested(WebKitWebView*, WindowEntry* entry) { gtk_window_close(entry->window); }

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

void add_script(WebKitUserContentManager* content, const char* source, WebKitUserContentInjectedFrames frames,
                const char* const* allow) {
    WebKitUserScript* script =
        webkit_user_script_new(source, frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

}  // namespace

WebKitWebView* create_web_view(const WebContext& context, const WindowSpec& spec, WebKitWebView* opener) {
    if (opener != nullptr) {
        // A related view starts from the default settings, not its opener's.
        return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener, "settings",
                                            webkit_web_view_get_settings(opener), nullptr));
    }
    auto content = adopt(webkit_user_content_manager_new());
    if (context.freeze_prototype()) {
        add_script(content.get(), freeze_prototype_script, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, nullptr);
    }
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
        add_script(content.get(), script.source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                   patterns.empty() ? nullptr : allow.data());
    }
    return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "settings",
                                        context.settings(), "user-content-manager", content.get(), nullptr));
}

void watch_web_view(WindowEntry& entry) {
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
    for (const char* press : {"button-press-event", "key-press-event", "touch-event"}) {
        connections.connect(GTK_WIDGET(view), press, &user_input, &entry);
    }
}

bool accept_download(WindowEntry& entry, WebKitDownload* download) {
    auto& web = entry.web;
    const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
    const std::string address = uri ? uri : "";
    auto& approved = web.approved_downloads;
    if (const auto found = std::find(approved.begin(), approved.end(), address); found != approved.end()) {
        approved.erase(found);
        return true;
    }
    // A link with a download attribute goes straight from its action to the download.
    const auto pending = take_pending(web, address);
    return download_allowed(&entry, uri, still_user_input(web, pending), pending.input);
}

void save_chosen_file(WindowEntry& entry, const std::string& uri) {
    auto& web = entry.web;
    if (!download_allowed(&entry, uri.c_str(), true, web.input_count)) return;
    web.approved_downloads.push_back(uri);
    if (web.approved_downloads.size() > pending_navigations_kept) web.approved_downloads.pop_front();
    webkit_web_view_download_uri(entry.view, uri.c_str());
}

void load_address(WindowEntry& entry, const std::string& address) {
    if (entry.web.error_page != WebViewState::ErrorPage::None) {
        entry.web.navigation_after_error_page = address;
        return;
    }
    webkit_web_view_load_uri(entry.view, address.c_str());
}

}  // namespace karvo::shell::gtk
