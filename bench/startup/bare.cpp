// The yardstick for the program's start: the least a GTK 3 + WebKitGTK program does to show a
// page. One window, shown at once, one web view on a web context of its own, with the program's
// compositing rule (none without a GPU). No GtkApplication, no settings; the web process sandbox
// only with --sandbox (the program always has it, so that is the fair reference). Writes
// "loaded <CLOCK_MONOTONIC ns>" to stdout when the page has finished loading, then runs until it
// is killed.
//
//   karvo-bench-bare [--sandbox]
//       The sign-in page in a window of the sign-in window's size, served by the program's own
//       handler for its built-in files. No cookie store. The page's calls to the program fail
//       at once: there is no program to answer them.
//
//   karvo-bench-bare [--sandbox] --page URL --ca FILE
//       The service page at URL (https) in a window of the main window's size, with the cookies
//       of the store $XDG_DATA_HOME/karvo-bench-bare/web/cookies.sqlite (a saved sign-in), and
//       the development CA in FILE trusted for the page's host only, as the program trusts it:
//       a certificate the engine refuses is checked against the CA, allowed for that host, and
//       the page loaded again.
//
// The engine's folders go under $XDG_DATA_HOME and $XDG_CACHE_HOME, which the runner points at
// a private temporary folder for each run.

#include <gtk/gtk.h>
#include <time.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "build_config.hpp"
#include "builtin_files.hpp"
#include "shell/gtk/builtin_scheme.hpp"
#include "view/graphics.hpp"

namespace {

constexpr int sign_in_width = 440;
constexpr int sign_in_height = 600;
constexpr int main_width = 1440;
constexpr int main_height = 900;
constexpr const char* login_page = "app://localhost/login.html";

struct Page {
    std::string url = login_page;
    GtkWidget* window = nullptr;
    GTlsCertificate* ca = nullptr;  // with a service page only
};

long long monotonic_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

// A certificate of the page's host that the development CA vouches for is allowed for that host,
// and the page loaded again.
gboolean tls_errors(WebKitWebView* view, char* failing_uri, GTlsCertificate* certificate, GTlsCertificateFlags,
                    gpointer data) {
    const auto* page = static_cast<const Page*>(data);
    if (page->ca == nullptr) return FALSE;
    GUri* failing = g_uri_parse(failing_uri, G_URI_FLAGS_NONE, nullptr);
    GUri* wanted = g_uri_parse(page->url.c_str(), G_URI_FLAGS_NONE, nullptr);
    bool allowed = false;
    if (failing && wanted && g_strcmp0(g_uri_get_host(failing), g_uri_get_host(wanted)) == 0) {
        const int port = g_uri_get_port(failing);
        GSocketConnectable* identity = g_network_address_new(g_uri_get_host(failing), port > 0 ? port : 443);
        allowed = g_tls_certificate_verify(certificate, identity, page->ca) == 0;
        g_object_unref(identity);
    }
    if (allowed) {
        webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(view), certificate,
                                                          g_uri_get_host(failing));
        webkit_web_view_load_uri(view, failing_uri);
    }
    if (failing) g_uri_unref(failing);
    if (wanted) g_uri_unref(wanted);
    return allowed ? TRUE : FALSE;
}

void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    const auto* page = static_cast<const Page*>(data);
    static bool reported = false;
    if (reported || event != WEBKIT_LOAD_FINISHED || webkit_web_view_is_loading(view)) return;
    const char* uri = webkit_web_view_get_uri(view);
    if (!uri || uri != page->url || !gtk_widget_get_visible(page->window)) return;
    reported = true;
    std::printf("loaded %lld\n", monotonic_ns());
    std::fflush(stdout);
}

int usage() {
    std::fprintf(stderr, "usage: karvo-bench-bare [--sandbox] [--page URL --ca FILE]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    bool sandbox = false;
    Page page;
    const char* ca_file = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--sandbox") {
            sandbox = true;
        } else if (arg == "--page" && i + 1 < argc) {
            page.url = argv[++i];
        } else if (arg == "--ca" && i + 1 < argc) {
            ca_file = argv[++i];
        } else {
            return usage();
        }
    }
    const bool service_page = page.url != login_page;
    if (service_page != (ca_file != nullptr)) return usage();
    if (ca_file) {
        GError* error = nullptr;
        page.ca = g_tls_certificate_new_from_file(ca_file, &error);
        if (!page.ca) {
            std::fprintf(stderr, "karvo-bench-bare: %s\n", error->message);
            return 2;
        }
    }

    const std::string data_dir = std::string(g_get_user_data_dir()) + "/karvo-bench-bare/web";
    const std::string cache_dir = std::string(g_get_user_cache_dir()) + "/karvo-bench-bare/web";
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    if (service_page) {
        webkit_website_data_manager_set_tls_errors_policy(manager, WEBKIT_TLS_ERRORS_POLICY_FAIL);
        webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                                     (data_dir + "/cookies.sqlite").c_str(),
                                                     WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    }
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    if (sandbox) webkit_web_context_set_sandbox_enabled(context, TRUE);  // before any web process
    // The built-in files as the program serves them, by the program's own handler: the same bytes,
    // content types, nosniff and content policy, so that the engine does the same work for the
    // page. The pages are the English ones; the Turkish ones do the same work.
    if (!service_page) {
        karvo::shell::gtk::register_builtin_scheme(
            context,
            [](std::string_view path) -> std::optional<karvo::shell::gtk::Asset> {
                auto content = karvo::builtin::lookup(path, "en");
                if (!content) return std::nullopt;
                return karvo::shell::gtk::Asset{std::move(content->content_type), std::move(content->bytes)};
            },
            std::string(karvo::build::content_security_policy));
    }

    GtkWidget* view = webkit_web_view_new_with_context(context);
    // The engine setting the program makes on a machine without a GPU, so that the comparison
    // shows what the program adds, not what it saves.
    if (!karvo::view::has_render_node()) {
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    page.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(page.window), service_page ? "Karvo" : "Sign in to Karvo");
    gtk_window_set_resizable(GTK_WINDOW(page.window), service_page ? TRUE : FALSE);
    gtk_window_set_position(GTK_WINDOW(page.window), GTK_WIN_POS_CENTER);
    if (service_page) {
        gtk_window_set_default_size(GTK_WINDOW(page.window), main_width, main_height);
    } else {
        gtk_widget_set_size_request(view, sign_in_width, sign_in_height);
    }
    gtk_container_add(GTK_CONTAINER(page.window), view);
    g_signal_connect(page.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(&load_changed), &page);
    g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(&tls_errors), &page);
    gtk_widget_show_all(page.window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), page.url.c_str());

    gtk_main();
    g_object_unref(context);
    if (page.ca) g_object_unref(page.ca);
    return 0;
}
