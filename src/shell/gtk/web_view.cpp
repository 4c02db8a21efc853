#include "shell/gtk/web_view.hpp"

#include <utility>
#include <vector>

#include "shell/gtk/glib_util.hpp"
#include "shell/gtk/gobject.hpp"
#include "shell/gtk/window.hpp"
#include "shell/navigation.hpp"
#include "shell/popup_geometry.hpp"

namespace karvo::shell::gtk {
namespace {

constexpr const char* freeze_prototype_script = "Object.freeze(Object.prototype);";

std::optional<Url> parse(const char* address) { return Url::parse(address ? address : ""); }

NavigationType navigation_type(WebKitNavigationType type) {
    switch (type) {
        case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED: return NavigationType::LinkClicked;
        case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED: return NavigationType::FormSubmitted;
        case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED: return NavigationType::FormResubmitted;
        case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD: return NavigationType::BackForward;
        case WEBKIT_NAVIGATION_TYPE_RELOAD: return NavigationType::Reload;
        case WEBKIT_NAVIGATION_TYPE_OTHER: return NavigationType::Other;
    }
    return NavigationType::Other;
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

// Asks the window's navigation rule; a refusal is applied to the decision.
gboolean judge(WindowEntry* entry, WebKitPolicyDecision* decision, const Url& address) {
    bool allowed = false;
    guarded([&] { allowed = entry->web.on_navigation(entry->handle(), address); });
    if (allowed) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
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
    if (!entry->web.on_address) return;
    const auto address = parse(webkit_web_view_get_uri(view));
    if (address) guarded([&] { entry->web.on_address(entry->handle(), *address); });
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
                if (error_page_done(view, web)) return;
            }
            return;
        case WEBKIT_LOAD_COMMITTED:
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
    if (!entry->web.on_navigation) return FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;  // decided in `create`

    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
        const auto address = parse(webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response)));
        if (!address) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return judge(entry, decision, *address);
    }

    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const auto address = parse(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    if (!address) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    const auto type_of_action = navigation_type(webkit_navigation_action_get_navigation_type(action));
    if (decision_stage(type_of_action, *address) != DecisionStage::Now) return FALSE;
    return judge(entry, decision, *address);
}

GtkWidget* create(WebKitWebView*, WebKitNavigationAction* action, WindowEntry* entry) {
    if (!entry->web.on_new_window) return nullptr;
    // window.open() without an address asks for an empty one; it opens nothing of the service.
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const auto address = Url::parse(uri && *uri ? uri : "about:blank");
    if (!address) return nullptr;

    // The geometry the page asked for is known only at ready-to-show (below).
    const NewWindowRequest request{*address, std::nullopt, std::nullopt, entry->id};
    std::optional<Window> created;
    guarded([&] { created = entry->web.on_new_window(entry->handle(), request); });
    if (!created) return nullptr;
    WindowEntry* popup = entry->owner.find_window(created->id());
    return popup ? GTK_WIDGET(popup->view) : nullptr;
}

void ready_to_show(WebKitWebView* view, WindowEntry* entry) {
    if (!std::exchange(entry->web.show_when_ready, false)) return;  // the engine may say it twice
    WebKitWindowProperties* properties = webkit_web_view_get_window_properties(view);
    GdkRectangle geometry{};
    webkit_window_properties_get_geometry(properties, &geometry);
    const auto placement = popup_placement({geometry.x, geometry.y, geometry.width, geometry.height,
                                            webkit_window_properties_get_toolbar_visible(properties) != FALSE});
    if (placement.size) {
        gtk_window_resize(entry->window, int(placement.size->width), int(placement.size->height));
    }
    if (placement.position) gtk_window_move(entry->window, int(placement.position->x), int(placement.position->y));
    gtk_widget_show(GTK_WIDGET(entry->window));
}

// The address also changes when a load is only asked for (and changes back when it is refused or
// fails); those changes are reported at the commit. Outside a load it is a change within the
// page (history.pushState, a fragment), which shows at once.
void address_changed(WebKitWebView* view, GParamSpec*, WindowEntry* entry) {
    if (!webkit_web_view_is_loading(view)) report_address(view, entry);
}

gboolean load_failed(WebKitWebView*, WebKitLoadEvent, char* failing_uri, GError* error, WindowEntry* entry) {
    // A load the navigation rules refused, or one a newer load replaced, did not fail by itself.
    const bool cancelled =
        g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
    if (!cancelled) {
        entry->web.error_page = WebViewState::ErrorPage::FailedLoadFinishing;
        entry->web.error_page_address = failing_uri ? failing_uri : "";
    }
    if (!entry->web.on_load_failed) return FALSE;
    const auto address = parse(failing_uri);
    const auto failure = cancelled ? LoadFailure::Cancelled : LoadFailure::Failed;
    if (address) guarded([&] { entry->web.on_load_failed(entry->handle(), *address, failure); });
    return FALSE;  // the engine's own error page shows meanwhile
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
}

void load_address(WindowEntry& entry, const std::string& address) {
    if (entry.web.error_page != WebViewState::ErrorPage::None) {
        entry.web.navigation_after_error_page = address;
        return;
    }
    webkit_web_view_load_uri(entry.view, address.c_str());
}

}  // namespace karvo::shell::gtk
