/*
 * Runs the GTK application from start to exit and carries window requests from other threads to
 * the UI thread. `run` connects the application's signals: `started` builds the web context and
 * the desktop services on it, then `activated` calls the caller's start-up, which may ask for the
 * first window. `m_windows` belongs to the UI thread, while the labels in `m_labels` are read from
 * other threads under `m_registry_mutex`, so a window is registered in both and `forget_window`
 * removes it from both. Work for a window goes through `m_ui`, which looks the window up again by
 * id when the work runs. The run ends through `quit`, `end_in_order` or the last window closing,
 * and each of these lets the session cookies settle first.
 */
#include "shell/gtk/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string_view>
#include <utility>

#include "base/folders.hpp"
#include "base/trace.hpp"
#include "shell/gtk/appearance.hpp"
#include "shell/gtk/command_bridge.hpp"
#include "shell/gtk/context_menu.hpp"
#include "shell/gtk/cookies.hpp"
#include "shell/gtk/downloads.hpp"
#include "shell/gtk/endings.hpp"
#include "shell/gtk/glib.hpp"
#include "shell/gtk/icon.hpp"
#include "shell/gtk/notifications.hpp"
#include "shell/gtk/web_context.hpp"
#include "shell/gtk/web_view.hpp"
#include "shell/gtk/window.hpp"

namespace karvo::shell::gtk {
namespace {

constexpr std::string_view service_argument = "--gapplication-service";

}  // namespace

GtkShell::GtkShell(ShellConfig config) : m_config(std::move(config)) {}

// Parses the development CA before the shell exists, so bad input is reported to the caller and no
// half-built shell is left. The parse must also come before `config` is moved into the shell.
Result<std::unique_ptr<GtkShell>> GtkShell::create(ShellConfig config) {
    auto development_ca = DevelopmentCa::parse(config.dev_ca_pem, config.dev_ca_hosts);
    if (!development_ca) return fail(development_ca.error());
    std::unique_ptr<GtkShell> shell(new GtkShell(std::move(config)));
    shell->m_development_ca = std::make_unique<DevelopmentCa>(std::move(*development_ca));
    return shell;
}

GtkShell::~GtkShell() { m_ui.close(); }

// Handles the application's "startup" signal, which comes once, in the primary instance, before
// the first "activate". A signal handler has no way to return an error, so a failed web context is
// left in `m_start_error` for `activated` to act on, and the members set below stay empty.
void GtkShell::started(GApplication*, GtkShell* self) {
    trace::mark("registered");
    set_default_window_icon();
    const WebContextConfig config{.identifier = self->m_config.identifier,
                                  .assets = self->m_config.assets,
                                  .content_security_policy = self->m_config.content_security_policy,
                                  .preferred_languages = self->m_config.preferred_languages,
                                  .developer_tools = self->m_config.developer_tools,
                                  .freeze_prototype = self->m_config.freeze_prototype,
                                  .notifications_granted = self->m_config.notifications_granted};
    auto context = WebContext::create(config, std::move(*self->m_development_ca));
    if (!context) {
        self->m_start_error = context.error();
        return;
    }
    self->m_context = std::move(*context);
    // The keeper is set up before any window can load a page, as it first gives back the last
    // run's session cookies. Without a session host there is no keeper, and `keep_session` then
    // goes on at once.
    if (!self->m_config.session_host.empty()) {
        WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(self->m_context->get());
        self->m_session = std::make_unique<SessionKeeper>(webkit_website_data_manager_get_cookie_manager(data),
                                                          self->m_config.session_host);
    }
    // The application has its bus connection only once it is registered, so this cannot move into
    // `run` ahead of the main loop. The connection is null when there is no session bus.
    GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(self->m_app.get()));
    self->m_appearance = std::make_unique<DesktopAppearance>(bus);
    self->m_notifications = std::make_unique<DesktopNotifications>(
        bus,
        NotificationIdentity{.app_name = self->m_config.program_name,
                             .desktop_entry = self->m_config.identifier,
                             .icon = self->m_config.identifier},
        [self](WindowId id) -> GtkWindow* {
            WindowEntry* entry = self->find_window(id);
            return entry == nullptr ? nullptr : entry->window;
        });
    // `DownloadServices` wants functions that do not wait, but handing an address to the system
    // can block. Both are therefore passed to the blocking pool, and their results are dropped.
    self->m_downloads = std::make_unique<DownloadServices>(
        G_APPLICATION(self->m_app.get()), self->m_config.language,
        [self](const std::string& uri) { self->spawn_blocking([self, uri] { (void)self->open_uri(uri); }); },
        self->m_config.show_in_folder ? std::function<void(const std::string&)>([self](const std::string& path) {
            self->spawn_blocking([self, path] { (void)self->m_config.show_in_folder(path); });
        })
                                      : nullptr);
    // The search runs when a download starts, not now, so it also finds windows made later. A view
    // that belongs to no open window gives null, and that download is cancelled.
    self->m_downloads->take_downloads(self->m_context->get(), [self](WebKitWebView* view) -> WindowEntry* {
        for (auto& [id, entry] : self->m_windows) {
            if (entry->view == view) return entry.get();
        }
        return nullptr;
    });
    self->m_bridge =
        std::make_unique<CommandBridge>(*self, self->m_ui, self->m_config.commands, self->m_config.capabilities);
    // A web process takes longer to start than anything the start does before its first window:
    // it starts now, for whichever window that is.
    self->m_spare = create_spare_web_view(*self->m_context);
    trace::mark("engine");
}

// Runs once for this instance's own start, and again whenever the program is launched while it is
// already running, since GApplication passes that launch on to the first instance.
void GtkShell::activated(GApplication* app, GtkShell* self) {
    if (self->m_started) {
        guarded([&] { self->m_second_instance(*self); });
        return;
    }
    // Set before the start-up runs, so an activation arriving in the meantime counts as a second
    // instance and does not start everything twice.
    self->m_started = true;
    if (!self->m_start_error) {
        guarded([&] {
            if (auto started = self->m_start_up(*self); !started) self->m_start_error = started.error();
        });
    }
    // GApplication ends the run when nothing holds it. A start-up may succeed before its first
    // window exists, so this hold keeps the loop alive until `create_window` makes one and
    // releases it.
    if (!self->m_start_error && self->m_windows.empty()) {
        g_application_hold(app);
        self->m_held_for_first_window = true;
    }
    if (self->m_start_error) {
        // No window stays open after a failed start.
        std::vector<GtkWindow*> windows;
        // The pointers are copied first because destroying a window can lead to `forget_window`,
        // which erases from `m_windows` and would upset a loop over it.
        for (auto& [id, entry] : self->m_windows) windows.push_back(entry->window);
        for (GtkWindow* window : windows) gtk_widget_destroy(GTK_WIDGET(window));
        g_application_quit(app);
    }
}

// Blocks until the application ends, then gives its exit status, or the start error if one was
// recorded, even when the loop itself ended normally.
Result<int> GtkShell::run(std::function<Status(Shell&)> start_up, std::function<void(Shell&)> second_instance) {
    m_start_up = std::move(start_up);
    m_second_instance = std::move(second_instance);
    m_app = adopt(gtk_application_new(m_config.identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS));
    // The connections and `endings` are local, so no signal reaches the shell through them once
    // this call has returned.
    SignalConnections connections;
    connections.connect(m_app.get(), "startup", &GtkShell::started, this);
    connections.connect(m_app.get(), "activate", &GtkShell::activated, this);
    const Endings endings(m_app.get(), [this] { end_in_order(); });
    // Started by D-Bus activation, the instance registers and waits for the bus's Activate call
    // instead of activating itself: GApplication reads that from --gapplication-service. The
    // program has no options of its own; other arguments are ignored, as a launcher may pass some.
    std::vector<std::string> arguments{m_config.program_name};
    for (const std::string& argument : m_config.arguments) {
        if (argument == service_argument) {
            arguments.push_back(argument);
        } else {
            std::fprintf(stderr, "%s: ignoring the argument \"%s\": the program takes none\n",
                         m_config.program_name.c_str(), argument.c_str());
        }
    }
    // The pointers are taken only when `arguments` is complete, because a later push_back could
    // move the strings. The closing null is not counted: with the service argument, argc is 2 and
    // argv has 3 entries.
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int status = g_application_run(G_APPLICATION(m_app.get()), int(arguments.size()), argv.data());
    // These go while the application and the web context still exist, rather than being left to
    // the order of the shell's members at destruction.
    m_spare = {};
    m_session.reset();
    m_notifications.reset();
    m_appearance.reset();
    // Closed before the sleeping tasks are woken, so that what they ask for next is already
    // refused.
    m_ui.close();
    {
        // Tasks still sleeping wake up now; whatever they ask of the shell is refused.
        std::lock_guard lock(m_sleep_mutex);
        // Changed under the mutex, so a task in `sleep_for` cannot test the flag, miss the wake-up
        // below and then sleep for its full time.
        m_ended = true;
    }
    m_sleep_wake.notify_all();
    if (m_start_error) return fail(*m_start_error);
    return status;
}

// Does nothing before `run` has made the application. The callback holds its own reference to the
// application, as it may run up to two seconds later. g_application_quit ends the loop whatever
// holds or windows remain.
void GtkShell::quit() {
    m_ui.run([this] {
        if (!m_app) return;
        keep_session([app = retain(G_APPLICATION(m_app.get()))] { g_application_quit(app.get()); });
    });
}

// `then` runs inside this call when there is no keeper, and later on the UI thread otherwise, so
// callers must be ready for both.
void GtkShell::keep_session(std::function<void()> then) {
    if (!m_session) return then();
    // The session is kept as it changes; this is the last pass after the last change. A session
    // manager waits only a few seconds for a program to end, and a store that does not answer
    // must not hold the end up.
    m_session->settle(std::move(then), std::chrono::seconds(2));
}

// May be called again while the windows are closing, as each signal brings a call. `m_ending` is
// not reset here: from now on `create_window` refuses new windows and `forget_window` hands no
// downloads over.
void GtkShell::end_in_order() {
    g_assert(m_ui.is_current());
    if (!m_app) return;
    m_ending = true;
    if (m_windows.empty()) return quit();
    // As if the user closed them: the main window saves its placement, running downloads are
    // cancelled, and the last window to go ends the run once the session is kept.
    std::vector<WindowId> open;
    for (const auto& [id, entry] : m_windows) open.push_back(id);
    for (const WindowId id : open) {
        // Closing one window may have closed others.
        if (WindowEntry* entry = find_window(id)) close_window(entry->window);
    }
}

const WindowEntry* GtkShell::native_window(WindowId id) { return find_window(id); }

// FALSE tells WebKit that nobody here has shown the notification, which leaves it to the engine's
// default handling.
gboolean GtkShell::show_notification(WebKitWebView* view, WebKitNotification* notification, GtkShell* self) {
    for (auto& [id, entry] : self->m_windows) {
        if (entry->view == view) return self->m_notifications->show(id, notification);
    }
    return FALSE;
}

// `m_windows` has no lock, so the UI thread alone may look into it. The pointer is good until
// `forget_window` erases the entry; code that runs later should keep the id and look it up again.
WindowEntry* GtkShell::find_window(WindowId id) {
    g_assert(m_ui.is_current());
    const auto found = m_windows.find(id);
    return found == m_windows.end() ? nullptr : found->second.get();
}

// The label goes first, which frees it for a new window and makes `change_window` on other threads
// report the window as closed.
void GtkShell::forget_window(WindowId id) {
    {
        std::lock_guard lock(m_registry_mutex);
        m_labels.erase(id);
    }
    // Take window 2, opened by window 1: closing 2 first moves its running downloads to 1. If 1
    // has already closed, or has no download bar, there is no heir, and the erase below cancels
    // them with their bar. When the whole program is ending they are cancelled as well.
    if (WindowEntry* closing = find_window(id); closing && closing->downloads && !m_ending) {
        // Its running downloads go on in the bar of the window that opened it.
        WindowEntry* heir = closing->opener ? find_window(*closing->opener) : nullptr;
        if (heir && heir->downloads) closing->downloads->hand_over(*heir->downloads, closing->view);
    }
    // Destroys the entry with its bars and connections, so the hand-over has to come before it.
    m_windows.erase(id);
    // After a failed start `activated` quits the application itself, so the run is not held open
    // here.
    if (m_windows.empty() && m_app && !m_start_error) {
        // The last window has closed and the run is about to end: it stays open until the session
        // is kept. The hold comes before the loop next looks at the application's use count.
        GApplication* app = G_APPLICATION(m_app.get());
        g_application_hold(app);
        keep_session([app = retain(app)] { g_application_release(app.get()); });
    }
}

NativeWindow* GtkShell::find_native(WindowId id) {
    WindowEntry* entry = find_window(id);
    return entry == nullptr ? nullptr : entry->native.get();
}

// On the UI thread the change is made at once and its own result returned. From another thread
// success means only that the change was queued: if the window closes before its turn, the change
// is dropped silently, and its result is not reported.
Status GtkShell::change_window(WindowId id, const WindowRequest&, WindowChange change) {
    if (m_ui.is_current()) {
        NativeWindow* window = find_native(id);
        if (window == nullptr) return window_closed();
        return change(*window);
    }
    {
        // Another thread may not touch `m_windows`, so the label registry answers whether the
        // window is still open. The lock is let go before posting.
        std::lock_guard lock(m_registry_mutex);
        if (!m_labels.contains(id)) return window_closed();
    }
    const bool queued = m_ui.post([this, id, change = std::move(change)] {
        if (NativeWindow* window = find_native(id)) (void)change(*window);
    });
    if (!queued) return UiThread::closed();
    return {};
}

// Unlike `change_window`, this waits for the UI thread, so a window that has closed by then is
// reported to the caller.
Status GtkShell::ask_window(WindowId id, const WindowRequest&, WindowQuestion question) {
    return m_ui.query<void>([this, id, question = std::move(question)]() -> Status {
        NativeWindow* window = find_native(id);
        if (window == nullptr) return window_closed();
        question(*window);
        return {};
    });
}

// For questions the window answers later: the UI thread goes on with its loop, and the caller gets
// its result when the window calls back.
Status GtkShell::ask_window_later(WindowId id, const WindowRequest&, WindowLaterQuestion question) {
    return m_ui.query_async<void>([this, id, question = std::move(question)](std::function<void(Status)> done) {
        NativeWindow* window = find_native(id);
        if (window == nullptr) return done(window_closed());
        question(*window, [done = std::move(done)] { done({}); });
    });
}

Result<Window> GtkShell::build_window(WindowSpec spec) {
    return m_ui.query<Window>([this, spec = std::move(spec)]() mutable { return create_window(std::move(spec)); });
}

// Runs on the UI thread through `build_window`. The checks that can refuse a window come first,
// since nothing below the registration takes the label back.
Result<Window> GtkShell::create_window(WindowSpec spec) {
    if (!m_context) return fail("the web engine is not set up");
    if (m_ending) return fail(Error::Code::ShellClosed, "the application is ending");
    WindowEntry* opener = nullptr;
    if (spec.opener_request) {
        opener = find_window(spec.opener_request->opener);
        if (opener == nullptr) return fail(Error::Code::WindowNotFound, "the opener is closed");
    }
    WindowId id;
    {
        // The search and the insertion share one lock, so two windows cannot both take a label.
        // Ids count upwards, so the id of a closed window does not come to mean a newer one. A
        // failure return added further down would have to erase the label again.
        std::lock_guard lock(m_registry_mutex);
        for (const auto& [existing, label] : m_labels) {
            if (label == spec.label) return fail(Error::Code::LabelTaken, "a window labelled " + label + " exists");
        }
        id = m_next_id++;
        m_labels.emplace(id, spec.label);
    }

    // A window that is not a pop-up takes the spare view, whose web process is on its way; the
    // view is held here until the window's widgets hold it.
    const GRef<WebKitWebView> spare = opener ? GRef<WebKitWebView>() : std::exchange(m_spare, {});
    // Only the first window that is not a pop-up finds the spare; later ones get a new view. A
    // pop-up is created from its opener's view and leaves the spare alone. The spare was made
    // before any `spec` was known, so the next line applies this one to it.
    WebKitWebView* view = spare ? spare.get() : create_web_view(*m_context, spec, opener ? opener->view : nullptr);
    if (spare) take_spare_web_view(view, spec);
    grow_with_text(spec, view);
    // The page above, the window's downloads below it.
    GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(content), GTK_WIDGET(view), TRUE, TRUE, 0);
    GtkWindow* window = create_gtk_window(GTK_APPLICATION(m_app.get()), spec, content);
    // The application now holds itself for the window.
    if (std::exchange(m_held_for_first_window, false)) g_application_release(G_APPLICATION(m_app.get()));

    // The entry is in the map before its signals are connected, so handlers that look the window
    // up can find it. It lives on the heap, so `entry` stays valid when the map changes.
    auto owned = std::make_unique<WindowEntry>(static_cast<WindowOwner&>(*this), id, spec.label);
    WindowEntry& entry = *owned;
    m_windows.emplace(id, std::move(owned));
    entry.window = window;
    entry.view = view;
    // Kept as an id, not a pointer, because the opener may close first.
    if (opener) entry.opener = opener->id;
    entry.maximizable = spec.maximizable;
    entry.min_inner_size = spec.min_inner_size;
    entry.web.show_when_ready = spec.opener_request && spec.visible;
    // The handlers are moved out of `spec`, so from here on they must be read from `entry.web`;
    // the other fields of `spec` are still used below.
    entry.web.on_page_load = std::move(spec.on_page_load);
    entry.web.on_navigation = std::move(spec.on_navigation);
    entry.web.on_new_window = std::move(spec.on_new_window);
    entry.web.on_permission = std::move(spec.on_permission);
    entry.web.on_download = std::move(spec.on_download);
    entry.web.on_web_process_ended = std::move(spec.on_web_process_ended);
    // A window without a download handler gets no bar, so `entry.downloads` may be null wherever
    // it is used.
    if (entry.web.on_download) {
        entry.downloads = std::make_unique<DownloadBar>(m_downloads->environment(), window);
        gtk_box_pack_end(GTK_BOX(content), entry.downloads->widget(), FALSE, FALSE, 0);
    }
    if (spec.page_tools) {
        // Spell checking loads its dictionaries, several MiB, once the user first types into a page.
        auto first_key = +[](GtkWidget*, GdkEvent*, GtkShell* shell) -> gboolean {
            shell->m_context->check_spelling();
            // FALSE lets the key go on to the page.
            return FALSE;
        };
        entry.connections.connect(view, "key-press-event", first_key, this);
        entry.tools = std::make_unique<PageTools>(entry, m_downloads->environment().language);
        // pack_start places the bar after the page, and the reorder then lifts it to the top. The
        // site bar below does the same later, so the final order is site bar, find bar, page,
        // downloads.
        gtk_box_pack_start(GTK_BOX(content), entry.tools->find_bar(), FALSE, FALSE, 0);
        gtk_box_reorder_child(GTK_BOX(content), entry.tools->find_bar(), 0);  // above the page
        webkit_web_view_set_zoom_level(view, m_page_zoom);
    }
    entry.site = std::make_unique<SiteBar>(window, spec.title, m_downloads->environment().language);
    gtk_box_pack_start(GTK_BOX(content), entry.site->widget(), FALSE, FALSE, 0);
    gtk_box_reorder_child(GTK_BOX(content), entry.site->widget(), 0);  // above the page and the find bar
    watch_window(entry);
    watch_web_view(entry);
    watch_context_menu(entry);
    if (spec.command_bridge) {
        entry.bridge = m_bridge->attach(webkit_web_view_get_user_content_manager(view), view, entry.handle());
    }

    // The view and the box are shown one by one because gtk_widget_show does not reach children:
    // showing the box leaves the bars in it as they are.
    gtk_widget_show(GTK_WIDGET(view));
    gtk_widget_show(content);
    entry.connections.connect(view, "show-notification", &GtkShell::show_notification, this);
    if (spec.opener_request) return entry.handle();  // the engine loads the requested page; shown when ready
    if (spec.visible) gtk_widget_show(GTK_WIDGET(window));
    if (std::holds_alternative<NoPage>(spec.first_page)) return entry.handle();  // its first navigate loads
    std::string first_page;
    // For a built-in page named "start.html" the address is the built-in origin followed by
    // "/start.html"; otherwise the URL is used as given. The page loads even when the window is
    // not yet visible.
    if (const auto* builtin = std::get_if<BuiltinPage>(&spec.first_page)) {
        first_page = builtin_origin() + "/" + builtin->file;
    } else {
        first_page = std::get<Url>(spec.first_page).str();
    }
    webkit_web_view_load_uri(view, first_page.c_str());
    return entry.handle();
}

// Can be called from any thread, as it reads only the registry. The window may close right after;
// calls through the handle then report that.
std::optional<Window> GtkShell::window(std::string_view label) {
    std::lock_guard lock(m_registry_mutex);
    for (const auto& [id, name] : m_labels) {
        if (name == label) return Window(*this, id, name);
    }
    return std::nullopt;
}

// Needs a start that got past the web context, since `m_downloads` is created after it.
texts::Language GtkShell::language() const { return m_downloads->environment().language; }

// Remembered for windows made later, and applied at once to the open ones that have page tools;
// the others keep their own zoom.
void GtkShell::set_page_zoom(double level) {
    m_page_zoom = level;
    for (auto& [id, entry] : m_windows) {
        if (entry->tools) webkit_web_view_set_zoom_level(entry->view, level);
    }
}

// A configured printer replaces the dialog entirely. Otherwise the dialog belongs to the window,
// and what the user chose in it is not passed back.
void GtkShell::print(WindowEntry& entry, WebKitPrintOperation* operation) {
    if (m_config.printer) {
        guarded([&] { m_config.printer(entry.window, operation); });
        return;
    }
    webkit_print_operation_run_dialog(operation, entry.window);
}

// The cookie store answers asynchronously, so `done` is handed on to `read_cookies` and the UI
// thread does not wait for it. The address is copied into the task, which then does not depend on
// `url`.
Result<std::vector<Cookie>> GtkShell::stored_cookies(const Url& url) {
    return m_ui.query_async<std::vector<Cookie>>([this, address = url.str()](auto done) {
        if (!m_context) return done(fail("the web engine is not set up"));
        WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(m_context->get());
        read_cookies(webkit_website_data_manager_get_cookie_manager(data), address, std::move(done));
    });
}

Result<std::vector<Screen>> GtkShell::screens() {
    return m_ui.query<std::vector<Screen>>([]() -> Result<std::vector<Screen>> {
        GdkDisplay* display = gdk_display_get_default();
        if (display == nullptr) return fail("no display");
        std::vector<Screen> screens;
        for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
            GdkMonitor* monitor = gdk_display_get_monitor(display, i);
            GdkRectangle area;
            GdkRectangle work;
            gdk_monitor_get_geometry(monitor, &area);
            gdk_monitor_get_workarea(monitor, &work);
            // Each monitor is converted with its own scale: an area of 1920 by 1080 at x 1920 with
            // scale 2 becomes 3840 by 2160 at x 3840.
            const int scale = gdk_monitor_get_scale_factor(monitor);
            // GDK gives logical pixels; the interface speaks physical ones.
            screens.push_back({{area.x * scale, area.y * scale},
                               {area.width * scale, area.height * scale},
                               double(scale),
                               {work.x * scale, work.y * scale},
                               {work.width * scale, work.height * scale}});
        }
        return screens;
    });
}

// Only builds the path, a folder named after the program's identifier; nothing is created here.
Result<std::filesystem::path> GtkShell::app_config_dir() {
    auto base = xdg_dir("XDG_CONFIG_HOME", ".config");
    if (!base) return fail(base.error());
    return *base / m_config.identifier;
}

Result<std::filesystem::path> GtkShell::user_config_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }

// May block while the system finds and launches the application, which is why the downloads call
// it from the blocking pool. A configured opener takes its place completely.
Status GtkShell::open_uri(const std::string& address) {
    if (m_config.opener) return m_config.opener(address);
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error))
        return fail(from_gerror(error, "opening"));
    return {};
}

void GtkShell::spawn(Task task) { m_workers.submit(std::move(task)); }
void GtkShell::spawn_blocking(Task task) { m_blocking.submit(std::move(task)); }
// Can return early: the end of the run wakes it, and a sleep begun after that returns at once, be
// it 30 seconds. Callers must not take its return as proof that the time has passed. The predicate
// keeps a spurious wake-up from cutting the sleep short.
void GtkShell::sleep_for(std::chrono::milliseconds duration) {
    std::unique_lock lock(m_sleep_mutex);
    m_sleep_wake.wait_for(lock, duration, [this] { return m_ended; });
}

}  // namespace karvo::shell::gtk
