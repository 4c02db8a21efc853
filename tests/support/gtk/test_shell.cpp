#include "test_shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/gtk/glib_util.hpp"
#include "shell/gtk/window.hpp"

namespace karvo::test {

using shell::gtk::WindowEntry;

namespace {

tl::unexpected<Error> window_closed() { return fail(Error::Code::WindowNotFound, "the window is closed"); }

}  // namespace

Status TestShell::on_window(shell::WindowId id, std::function<void(const WindowEntry&)> job) {
    return m_shell.ui().query<void>([this, id, job = std::move(job)]() -> Status {
        const WindowEntry* entry = m_shell.native_window(id);
        if (entry == nullptr) return window_closed();
        job(*entry);
        return {};
    });
}

Result<std::string> TestShell::run_script(shell::WindowId id, std::string function_body) {
    using Done = std::function<void(Result<std::string>)>;
    return m_shell.ui().query_async<std::string>([this, id, body = std::move(function_body)](Done done) {
        const WindowEntry* entry = m_shell.native_window(id);
        if (entry == nullptr) return done(window_closed());
        const auto completion = shell::gtk::on_completion([done](GObject* source, GAsyncResult* result) {
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (value == nullptr) return done(fail(shell::gtk::from_gerror(error, "script")));
            char* json = jsc_value_to_json(value, 0);
            std::string text = json ? json : "null";
            g_free(json);
            g_object_unref(value);
            done(std::move(text));
        });
        webkit_web_view_call_async_javascript_function(entry->view, body.c_str(), -1, nullptr, nullptr, nullptr,
                                                       nullptr, completion.callback, completion.data);
    });
}

Result<WindowInfo> TestShell::inspect(shell::WindowId id) {
    return m_shell.ui().query<WindowInfo>([this, id]() -> Result<WindowInfo> {
        const WindowEntry* e = m_shell.native_window(id);
        if (e == nullptr) return window_closed();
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

Result<std::pair<int, int>> TestShell::screen_point(shell::WindowId id, int x, int y) {
    return m_shell.ui().query<std::pair<int, int>>([this, id, x, y]() -> Result<std::pair<int, int>> {
        const WindowEntry* e = m_shell.native_window(id);
        if (e == nullptr) return window_closed();
        GdkWindow* page = gtk_widget_get_window(GTK_WIDGET(e->view));
        if (page == nullptr) return fail(Error::Code::WindowNotFound, "the page is not shown");
        int origin_x = 0, origin_y = 0;
        gdk_window_get_origin(page, &origin_x, &origin_y);
        GtkAllocation allocation;
        gtk_widget_get_allocation(GTK_WIDGET(e->view), &allocation);
        if (gtk_widget_get_has_window(GTK_WIDGET(e->view))) allocation.x = allocation.y = 0;
        return std::pair{origin_x + allocation.x + x, origin_y + allocation.y + y};
    });
}

Status TestShell::hide(shell::WindowId id) {
    return on_window(id, [](const WindowEntry& e) { gtk_widget_hide(GTK_WIDGET(e.window)); });
}

Status TestShell::maximize(shell::WindowId id) {
    return on_window(id, [](const WindowEntry& e) { gtk_window_maximize(e.window); });
}

Status TestShell::unmaximize(shell::WindowId id) {
    return on_window(id, [](const WindowEntry& e) { gtk_window_unmaximize(e.window); });
}

Status TestShell::minimize(shell::WindowId id) {
    return on_window(id, [](const WindowEntry& e) { gtk_window_iconify(e.window); });
}

Status TestShell::move_to(shell::WindowId id, int x, int y) {
    return on_window(id, [x, y](const WindowEntry& e) { gtk_window_move(e.window, x, y); });
}

Status TestShell::resize_to(shell::WindowId id, int width, int height) {
    return on_window(id, [width, height](const WindowEntry& e) { gtk_window_resize(e.window, width, height); });
}

}  // namespace karvo::test
