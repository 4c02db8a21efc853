/*
 * Drives and reads real GTK windows for tests by passing work to the shell's UI object and handing
 * the outcome back to the calling thread. Each call names its window by id, and the id is looked
 * up inside the job, so a window closed in the meantime gives a WindowNotFound error instead of a
 * stale pointer. Plain actions share on_window, calls that return data run their own query, and
 * scripts use the asynchronous form because the engine answers later. Context menu recording keeps
 * its result on the web view itself, so record_context_menus must come before the menu and
 * take_context_menu after it.
 */
#include "test_shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/glib_util.hpp"
#include "shell/gtk/window.hpp"

namespace karvo::test {

using shell::gtk::WindowEntry;

namespace {

tl::unexpected<Error> window_closed() { return fail(Error::Code::WindowNotFound, "the window is closed"); }

}  // namespace

// Success means only that the window was found and the job ran; the job has no way to report a
// failure of its own. The entry reference is meant for use within the job, so jobs must not keep
// it.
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
    // The query ends when done is called, not when this lambda returns, so each path has to call
    // it once: here for a closed window, otherwise in the completion for a script error or a
    // result.
    return m_shell.ui().query_async<std::string>([this, id, body = std::move(function_body)](Done done) {
        const WindowEntry* entry = m_shell.native_window(id);
        if (entry == nullptr) return done(window_closed());
        const auto completion = shell::gtk::on_completion([done](GObject* source, GAsyncResult* result) {
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            // A null value is how the engine reports a script that threw or could not run, and
            // error is then set. Otherwise the value belongs to this callback, which is why it is
            // unreferenced below.
            if (value == nullptr) return done(fail(shell::gtk::from_gerror(error, "script")));
            char* json = jsc_value_to_json(value, 0);
            // When the value yields no JSON text, the caller gets the text "null", so a successful
            // result can still be parsed as JSON.
            std::string text = json ? json : "null";
            g_free(json);
            g_object_unref(value);
            done(std::move(text));
        });
        // The length of -1 says the body is null-terminated. No arguments, script world, source
        // address or cancellable are given, so the body runs in the page's default world and can't
        // be cancelled from here.
        webkit_web_view_call_async_javascript_function(entry->view, body.c_str(), -1, nullptr, nullptr, nullptr,
                                                       nullptr, completion.callback, completion.data);
    });
}

Result<WindowInfo> TestShell::inspect(shell::WindowId id) {
    return m_shell.ui().query<WindowInfo>([this, id]() -> Result<WindowInfo> {
        const WindowEntry* e = m_shell.native_window(id);
        if (e == nullptr) return window_closed();
        WindowInfo info;
        // GTK returns null for a window that never had a title, and a std::string can't be built
        // from null.
        info.title = gtk_window_get_title(e->window) ? gtk_window_get_title(e->window) : "";
        info.visible = gtk_widget_get_visible(GTK_WIDGET(e->window));
        info.resizable = gtk_window_get_resizable(e->window);
        info.maximizable = e->maximizable;
        info.maximized = gtk_window_is_maximized(e->window);
        gtk_window_get_position(e->window, &info.x, &info.y);
        gtk_window_get_size(e->window, &info.width, &info.height);
        info.loading = webkit_web_view_is_loading(e->view);
        info.zoom = webkit_web_view_get_zoom_level(e->view);
        // The GdkWindow exists only once the widget is realized; before that, fullscreen is
        // reported as false.
        GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(e->window));
        info.fullscreen = native && (gdk_window_get_state(native) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        if (e->tools) info.find_status = e->tools->find_status();
        info.site_bar = e->site->texts();
        WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(e->view);
        GList* back = webkit_back_forward_list_get_back_list(list);
        GList* forward = webkit_back_forward_list_get_forward_list(list);
        const int back_count = static_cast<int>(g_list_length(back));
        const int forward_count = static_cast<int>(g_list_length(forward));
        // The lists belong to the caller but their items do not, so only the list nodes are freed.
        g_list_free(back);
        g_list_free(forward);
        // Index 0 is the current item, negative ones lie behind it and positive ones ahead. With
        // two pages back and one forward, i runs from -2 to 1, history gets four addresses, and
        // history_current is 2. A view that has loaded nothing has no item 0, so history stays
        // empty while history_current is 0; check for that before indexing.
        for (int i = -back_count; i <= forward_count; ++i) {
            if (WebKitBackForwardListItem* item = webkit_back_forward_list_get_nth_item(list, i)) {
                info.history.emplace_back(webkit_back_forward_list_item_get_uri(item));
            }
        }
        info.history_current = static_cast<std::size_t>(back_count);
        info.page_focused = gtk_widget_has_focus(GTK_WIDGET(e->view));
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
        // A widget with its own GdkWindow already has its position included in the origin; one
        // without draws on its parent's window and needs its allocation added. With origin (100,
        // 80), allocation (0, 40) and point (10, 5), the result is (110, 85) in the first case and
        // (110, 125) in the second.
        if (gtk_widget_get_has_window(GTK_WIDGET(e->view))) allocation.x = allocation.y = 0;
        return std::pair{origin_x + allocation.x + x, origin_y + allocation.y + y};
    });
}

namespace {

// The visible labels and buttons under `widget`, in order: a button counts once, by its label.
void visible_texts(GtkWidget* widget, std::vector<std::string>& texts, std::vector<GtkWidget*>* buttons = nullptr) {
    // Tests the widget's own visible flag, and a hidden container cuts off its whole subtree.
    if (!gtk_widget_get_visible(widget)) return;
    // Must come before the container test: a GtkButton is itself a container, and descending into
    // it would list its label a second time.
    if (GTK_IS_BUTTON(widget)) {
        const char* label = gtk_button_get_label(GTK_BUTTON(widget));
        texts.emplace_back(label ? label : "");
        if (buttons) buttons->push_back(widget);
        return;
    }
    if (GTK_IS_LABEL(widget)) {
        texts.emplace_back(gtk_label_get_text(GTK_LABEL(widget)));
        return;
    }
    if (!GTK_IS_CONTAINER(widget)) return;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    // Depth first in child order, so texts and buttons are appended in the order the containers
    // hold them.
    for (GList* child = children; child; child = child->next) visible_texts(GTK_WIDGET(child->data), texts, buttons);
    g_list_free(children);
}

// The lines of a download bar while it shows: the boxes that hold a line's widgets.
std::vector<GtkWidget*> download_line_boxes(const WindowEntry& e) {
    // Reads the state the revealer is heading for, not its animation: a bar that is sliding shut
    // already counts as having no lines.
    if (!e.downloads || !gtk_revealer_get_reveal_child(GTK_REVEALER(e.downloads->widget()))) return {};
    return e.downloads->lines();
}

}  // namespace

Result<std::vector<std::vector<std::string>>> TestShell::download_lines(shell::WindowId id) {
    using Lines = std::vector<std::vector<std::string>>;
    return m_shell.ui().query<Lines>([this, id]() -> Result<Lines> {
        const WindowEntry* e = m_shell.native_window(id);
        if (e == nullptr) return window_closed();
        Lines lines;
        for (GtkWidget* box : download_line_boxes(*e)) visible_texts(box, lines.emplace_back());
        return lines;
    });
}

Status TestShell::press_download_button(shell::WindowId id, std::size_t line, const std::string& text) {
    return m_shell.ui().query<void>([this, id, line, text]() -> Status {
        const WindowEntry* e = m_shell.native_window(id);
        if (e == nullptr) return window_closed();
        const auto boxes = download_line_boxes(*e);
        if (line >= boxes.size()) return fail("no such download line");
        std::vector<std::string> texts;
        std::vector<GtkWidget*> buttons;
        visible_texts(boxes[line], texts, &buttons);
        // The first button whose label matches exactly is pressed; hidden buttons were left out by
        // visible_texts and can't be hit.
        for (GtkWidget* button : buttons) {
            if (text == gtk_button_get_label(GTK_BUTTON(button))) {
                gtk_button_clicked(GTK_BUTTON(button));
                return {};
            }
        }
        return fail("no button " + text + " on the line");
    });
}

Status TestShell::press_site_bar_button(shell::WindowId id) {
    return m_shell.ui().query<void>([this, id]() -> Status {
        const WindowEntry* e = m_shell.native_window(id);
        if (e == nullptr) return window_closed();
        if (!e->site->press()) return fail("the bar does not show");
        return {};
    });
}

Result<BarExtent> TestShell::download_bar_extent(shell::WindowId id) {
    return m_shell.ui().query<BarExtent>([this, id]() -> Result<BarExtent> {
        const WindowEntry* e = m_shell.native_window(id);
        if (e == nullptr) return window_closed();
        BarExtent extent;
        int width = 0;
        gtk_window_get_size(e->window, &width, &extent.window);
        extent.page = gtk_widget_get_allocated_height(GTK_WIDGET(e->view));
        // Uses the mapped state and the current allocation, unlike download_line_boxes, so a
        // height taken during the slide can be a partial one.
        if (e->downloads && gtk_widget_get_mapped(e->downloads->widget())) {
            extent.bar = gtk_widget_get_allocated_height(e->downloads->widget());
        }
        return extent;
    });
}

Status TestShell::screenshot(shell::WindowId id, const std::filesystem::path& png) {
    return m_shell.ui().query<void>([this, id, png]() -> Status {
        const WindowEntry* e = m_shell.native_window(id);
        if (e == nullptr) return window_closed();
        GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(e->window));
        if (window == nullptr) return fail("the window is not shown");
        GdkPixbuf* image =
            gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window), gdk_window_get_height(window));
        if (image == nullptr) return fail("the window could not be read");
        GError* error = nullptr;
        // The null after the error argument ends the list of save options.
        const bool saved = gdk_pixbuf_save(image, png.c_str(), "png", &error, nullptr);
        g_object_unref(image);
        if (!saved) return fail(shell::gtk::from_gerror(error, "screenshot"));
        return {};
    });
}

namespace {

constexpr const char* menu_key = "karvo-test-context-menu";

// Stores the labels of the menu about to show on the view, replacing and freeing those of an
// earlier menu. Returning FALSE lets the menu appear as usual.
gboolean menu_shown(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
    auto* labels = new std::vector<std::string>;
    for (GList* node = webkit_context_menu_get_items(menu); node != nullptr; node = node->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(node->data);
        if (webkit_context_menu_item_is_separator(item)) continue;
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        GtkAction* action = webkit_context_menu_item_get_action(item);
        const char* label = action ? gtk_action_get_label(action) : nullptr;
        G_GNUC_END_IGNORE_DEPRECATIONS
        // As the menu shows it: without the "_" that marks the access key ("__" shows one).
        std::string shown;
        for (const char* c = label ? label : ""; *c != '\0'; ++c) {
            // Skips the mark and takes the character after it: "_Copy" becomes "Copy" and "a__b"
            // becomes "a_b". A lone "_" at the end stops the loop here, before its increment could
            // step past the terminator.
            if (*c == '_' && *++c == '\0') break;
            shown += *c;
        }
        labels->push_back(std::move(shown));
    }
    g_object_set_data_full(G_OBJECT(view), menu_key, labels,
                           [](gpointer data) { delete static_cast<std::vector<std::string>*>(data); });
    return FALSE;
}

}  // namespace

Status TestShell::record_context_menus(shell::WindowId id) {
    return on_window(id, [](const WindowEntry& e) {
        // Connected after the ordinary handlers so the list holds their changes. A handler that
        // returns TRUE stops the signal, so a menu suppressed that way is not recorded.
        g_signal_connect_after(e.view, "context-menu", G_CALLBACK(menu_shown), nullptr);
    });
}

Result<std::vector<std::string>> TestShell::take_context_menu(shell::WindowId id) {
    return m_shell.ui().query<std::vector<std::string>>([this, id]() -> Result<std::vector<std::string>> {
        const WindowEntry* e = m_shell.native_window(id);
        if (e == nullptr) return window_closed();
        const auto* labels = static_cast<std::vector<std::string>*>(g_object_get_data(G_OBJECT(e->view), menu_key));
        if (labels == nullptr) return std::vector<std::string>{};
        // Copied first, because clearing the key below deletes the stored vector. An empty result
        // can mean that no menu has shown or that the last one was already taken.
        std::vector<std::string> taken = *labels;
        g_object_set_data(G_OBJECT(e->view), menu_key, nullptr);
        return taken;
    });
}

Result<bool> TestShell::checks_spelling(shell::WindowId id) {
    return m_shell.ui().query<bool>([this, id]() -> Result<bool> {
        const WindowEntry* e = m_shell.native_window(id);
        if (e == nullptr) return window_closed();
        // The setting belongs to the web context, so views that share the context give the same
        // answer.
        return webkit_web_context_get_spell_checking_enabled(webkit_web_view_get_context(e->view)) != FALSE;
    });
}

Status TestShell::terminate_web_process(shell::WindowId id) {
    return on_window(id, [](const WindowEntry& e) { webkit_web_view_terminate_web_process(e.view); });
}

Result<std::shared_ptr<std::atomic<bool>>> TestShell::watch_finalised(shell::WindowId id) {
    using Flag = std::shared_ptr<std::atomic<bool>>;
    auto flag = std::make_shared<std::atomic<bool>>(false);
    auto watched = on_window(id, [flag](const WindowEntry& e) {
        // A weak reference gives notice of the view's end without keeping it alive, which a normal
        // reference would do. The heap-held shared pointer keeps the flag valid even if the caller
        // drops its copy first, and the callback deletes it.
        g_object_weak_ref(
            G_OBJECT(e.view),
            [](gpointer data, GObject*) {
                auto* held = static_cast<Flag*>(data);
                **held = true;
                delete held;
            },
            new Flag(flag));
    });
    if (!watched) return fail(watched.error());
    return flag;
}

Status TestShell::hide(shell::WindowId id) {
    return on_window(id, [](const WindowEntry& e) { gtk_widget_hide(GTK_WIDGET(e.window)); });
}

// Like the calls below, this only asks: the window manager acts later and may decline, so a test
// should poll inspect for the new state.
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
