#pragma once

// The shell on GTK 3 and WebKitGTK 4.1: one GtkApplication (the single-instance key), one web
// context (one cookie store for all windows), one web view per window. GtkShell is the facade
// that owns the parts (web_context, window, web_view, command_bridge, cookies, ui_queue) and
// answers the shell interface with them.

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/command_guard.hpp"
#include "shell/gtk/builtin_scheme.hpp"
#include "shell/gtk/glib.hpp"
#include "shell/gtk/ui_queue.hpp"
#include "shell/gtk/window_owner.hpp"
#include "shell/shell.hpp"
#include "texts/language.hpp"
#include "view/runtime.hpp"

typedef struct _GApplication GApplication;
typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitPrintOperation WebKitPrintOperation;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitNotification WebKitNotification;

namespace karvo::shell::gtk {

class CommandBridge;
class DesktopAppearance;
class DesktopNotifications;
class DevelopmentCa;
class DownloadServices;
class SessionKeeper;
class WebContext;
struct WindowEntry;

struct ShellConfig {
    std::string identifier;                      // single-instance key and the name of the per-user folders
    std::string program_name = "karvo-desktop";  // what the window system knows the program by
    AssetLookup assets;                          // the built-in files
    std::string content_security_policy;         // sent with every built-in HTML page
    bool developer_tools = false;
    // Development builds only: a CA (PEM) whose certificates are accepted for these hosts alone.
    std::string dev_ca_pem;
    std::vector<std::string> dev_ca_hosts;
    // Replaces the system's default handler for addresses handed away and files opened (tests:
    // nothing really opens).
    std::function<Status(const std::string& address)> opener;
    // Replaces the file manager that shows a downloaded file in its folder.
    std::function<Status(const std::string& path)> show_in_folder;
    // Replaces the print dialog: prints the window's page with the operation as it likes (tests
    // print to a file).
    std::function<void(GtkWindow* window, WebKitPrintOperation* operation)> printer;
    // The commands pages may call through the bridge, and who may call which.
    std::vector<Command> commands;
    std::vector<Capability> capabilities;
    // Freezes Object.prototype before any script of any page runs, in every frame of every window.
    bool freeze_prototype = true;
    // The desktop's preferred languages as language tags, most preferred first: the web views ask
    // pages in them and check spelling in them.
    std::vector<std::string> preferred_languages;
    // The language of the shell's own words: the download and find bars, the context menu.
    texts::Language language = texts::Language::English;
    // The cookies that apply to this host outlive the run, session cookies included, however the
    // run ends: they are kept as they are set and renewed (SessionKeeper). Empty: the store keeps
    // what the engine keeps.
    std::string session_host;
    // What the program was started with after its name. The program has no options of its own;
    // GApplication's --gapplication-service (a start by D-Bus activation) is handed on, anything
    // else is ignored.
    std::vector<std::string> arguments;
    // The origins whose pages may show notifications from their first script on, without asking
    // (the same the permission rule grants when a page asks).
    std::vector<std::string> notifications_granted;
};

class GtkShell final : public Shell, private WindowOwner {
public:
    static Result<std::unique_ptr<GtkShell>> create(ShellConfig config);
    ~GtkShell() override;

    // Runs the application until its last window has closed and returns the exit code (0). On the
    // first activation `start_up` runs on the UI thread; its error ends the run and is returned.
    // A later start of the program activates this instance again and runs `second_instance`.
    Result<int> run(std::function<Status(Shell&)> start_up, std::function<void(Shell&)> second_instance);

    Result<Window> build_window(WindowSpec spec) override;
    std::optional<Window> window(std::string_view label) override;
    Result<std::vector<Screen>> screens() override;
    Result<std::vector<Cookie>> stored_cookies(const Url& url) override;
    Status open_uri(const std::string& address) override;
    Result<std::filesystem::path> app_config_dir() override;
    Result<std::filesystem::path> user_config_dir() override;
    void spawn(Task task) override;
    void spawn_blocking(Task task) override;
    void sleep_for(std::chrono::milliseconds duration) override;

    void quit() override;

    // The UI thread, for tools that drive windows directly (the tests' probe). On the UI thread,
    // `native_window` gives a window's GTK window and web view, or nothing once it has closed.
    UiThread& ui() { return m_ui; }
    const WindowEntry* native_window(WindowId id);

protected:
    // The hop onto the UI thread, through m_ui.
    Status change_window(WindowId id, const WindowRequest& request, WindowChange change) override;
    Status ask_window(WindowId id, const WindowRequest& request, WindowQuestion question) override;
    Status ask_window_later(WindowId id, const WindowRequest& request, WindowLaterQuestion question) override;

private:
    explicit GtkShell(ShellConfig config);

    // WindowOwner
    Shell& shell() override { return *this; }
    WindowEntry* find_window(WindowId id) override;
    void forget_window(WindowId id) override;
    const WebContext& web_context() const override { return *m_context; }
    double page_zoom() const override { return m_page_zoom; }
    texts::Language language() const override;
    void set_page_zoom(double level) override;
    void print(WindowEntry& entry, WebKitPrintOperation* operation) override;

    static void started(GApplication*, GtkShell* self);
    static void activated(GApplication* app, GtkShell* self);
    static int show_notification(WebKitWebView* view, WebKitNotification* notification, GtkShell* self);

    // The open window of this id, on the UI thread; nullptr once it has closed.
    NativeWindow* find_native(WindowId id);

    Result<Window> create_window(WindowSpec spec);
    // Runs `then` once the session cookies of `session_host` are kept for the next start.
    void keep_session(std::function<void()> then);
    // The desktop ends the program (a signal, the session manager): every window closes as if the
    // user closed it, and no new one opens.
    void end_in_order();

    // Declared so that they go in the right order: the worker pools first (joined, so no task still
    // runs), then the windows, the registry and the UI queue that tasks reach, then the engine.
    ShellConfig m_config;
    std::unique_ptr<DevelopmentCa> m_development_ca;  // handed to the web context when GTK has started
    GRef<GtkApplication> m_app;
    std::unique_ptr<WebContext> m_context;
    std::unique_ptr<SessionKeeper> m_session;  // while the application runs
    std::unique_ptr<CommandBridge> m_bridge;
    // The view the next window that is not a pop-up takes, its web process started with the
    // engine (create_spare_web_view). UI thread only.
    GRef<WebKitWebView> m_spare;
    std::unique_ptr<DownloadServices> m_downloads;
    std::unique_ptr<DesktopAppearance> m_appearance;        // while the application runs
    std::unique_ptr<DesktopNotifications> m_notifications;  // while the application runs
    std::function<Status(Shell&)> m_start_up;
    std::function<void(Shell&)> m_second_instance;
    std::optional<Error> m_start_error;
    double m_page_zoom = 1.0;  // UI thread only
    bool m_started = false;
    // The start opened no window yet (it waits for an answer): the application is held, so that
    // the run does not end for want of a window, until the first one opens.
    bool m_held_for_first_window = false;  // UI thread only
    bool m_ending = false;  // UI thread only

    UiThread m_ui;
    std::mutex m_registry_mutex;  // guards m_labels and m_next_id, which any thread may use
    std::map<WindowId, std::string> m_labels;
    WindowId m_next_id = 1;
    std::map<WindowId, std::unique_ptr<WindowEntry>> m_windows;  // UI thread only

    std::mutex m_sleep_mutex;
    std::condition_variable m_sleep_wake;
    bool m_ended = false;
    view::ElasticPool m_workers;
    view::ElasticPool m_blocking;
};

}  // namespace karvo::shell::gtk
