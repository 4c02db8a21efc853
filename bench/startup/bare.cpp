// The yardstick for the program's start: the least a GTK 3 + WebKitGTK program does to show the
// sign-in page. One window of the sign-in window's size, shown at once, one web view on a web
// context of its own, the page served from the same built-in files with the same headers. No
// GtkApplication, no cookie store, no settings; the web process sandbox only with --sandbox (the
// program always has it, so that is the fair reference). Writes "loaded <CLOCK_MONOTONIC ns>" to
// stdout when the page has finished loading, then runs until it is killed.
//
// The engine's folders go under $XDG_DATA_HOME and $XDG_CACHE_HOME, which the runner points at
// a private temporary folder for each run.

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <time.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "build_config.hpp"
#include "builtin_files.hpp"

namespace {

constexpr int width = 440;
constexpr int height = 600;
constexpr const char* login_page = "app://localhost/login.html";

long long monotonic_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

// Serves the built-in files as the program does: decompressed from the same table, with the
// file's content type, nosniff, and the content security policy on HTML pages, so the engine does
// the same work for the page.
void serve(WebKitURISchemeRequest* request, gpointer) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto content = karvo::builtin::lookup(path ? path : "");
    const bool found = content.has_value();
    if (!found) content = karvo::builtin::Content{"text/plain", "Not found"};
    GBytes* bytes = g_bytes_new(content->bytes.data(), content->bytes.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(content->bytes.size()));
    webkit_uri_scheme_response_set_status(response, found ? 200 : 404, found ? "OK" : "Not Found");
    webkit_uri_scheme_response_set_content_type(response, content->content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    if (found && content->content_type == "text/html") {
        soup_message_headers_append(headers, "Content-Security-Policy",
                                    std::string(karvo::build::content_security_policy).c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer window) {
    static bool reported = false;
    if (reported || event != WEBKIT_LOAD_FINISHED || webkit_web_view_is_loading(view)) return;
    const char* uri = webkit_web_view_get_uri(view);
    if (!uri || std::string_view(uri) != login_page || !gtk_widget_get_visible(GTK_WIDGET(window))) return;
    reported = true;
    std::printf("loaded %lld\n", monotonic_ns());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    const bool sandbox = argc > 1 && std::string_view(argv[1]) == "--sandbox";

    const std::string data_dir = std::string(g_get_user_data_dir()) + "/karvo-bench-bare/web";
    const std::string cache_dir = std::string(g_get_user_cache_dir()) + "/karvo-bench-bare/web";
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    if (sandbox) webkit_web_context_set_sandbox_enabled(context, TRUE);  // before any web process
    webkit_web_context_register_uri_scheme(context, "app", &serve, nullptr, nullptr);

    GtkWidget* view = webkit_web_view_new_with_context(context);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Sign in to Karvo");
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_widget_set_size_request(view, width, height);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(&load_changed), window);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), login_page);

    gtk_main();
    g_object_unref(context);
    return 0;
}
