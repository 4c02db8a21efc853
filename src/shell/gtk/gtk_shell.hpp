#pragma once

// The shell on GTK 3 and WebKitGTK 4.1. One GtkApplication (the single-instance key), one web
// context with one website data manager (one cookie store for all windows), one web view per
// window, each with its own user content manager.

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "shell/command_guard.hpp"
#include "shell/runtime.hpp"
#include "shell/shell.hpp"
#include "shell/gtk/ui_queue.hpp"

typedef struct _GtkApplication GtkApplication;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitSettings WebKitSettings;
typedef struct _GTlsCertificate GTlsCertificate;
typedef struct _JSCContext JSCContext;

namespace karvo::shell::gtk {

// A built-in file as served: its content type and bytes.
struct Asset {
    std::string content_type;
    std::string bytes;
};

struct ShellConfig {
    std::string identifier;    // single-instance key and the name of the per-user folders
    std::string program_name = "karvo-desktop";  // what the window system knows the program by
    // Looks up a built-in file by its path under the built-in origin ("/login.html").
    std::function<std::optional<Asset>(std::string_view path)> assets;
    std::string content_security_policy;  // sent with every built-in HTML page
    bool developer_tools = false;
    // Development builds only: a CA (PEM) whose certificates are accepted for these hosts alone.
    std::string dev_ca_pem;
    std::vector<std::string> dev_ca_hosts;
    // Replaces the system's default handler for addresses handed away (tests: nothing really opens).
    std::function<Status(const std::string& address)> opener;
    // The commands pages may call through the bridge, and who may call which.
    std::vector<Command> commands;
    std::vector<Capability> capabilities;
    // Freezes Object.prototype before any script of any page runs, in every frame of every window.
    bool freeze_prototype = true;
};

// What a test may read of a window beyond the shell interface.
struct WindowInfo {
    std::string title;
    bool visible = false;
    bool resizable = false;
    bool maximizable = false;
    bool maximized = false;
    int x = 0, y = 0;            // outer frame, logical pixels
    int width = 0, height = 0;   // content, logical pixels
    int min_width = 0, min_height = 0;
    bool loading = false;  // the web view's current load has not finished
};

class GtkShell final : public Shell {
public:
    static Result<std::unique_ptr<GtkShell>> create(ShellConfig config);
    ~GtkShell() override;

    // Runs the application until its last window has closed and returns the exit code (0). On the
    // first activation `start_up` runs on the UI thread; its error ends the run and is returned.
    // A later start of the program activates this instance again and runs `second_instance`.
    Result<int> run(std::function<Status(Shell&)> start_up, std::function<void(Shell&)> second_instance);

    Result<Window> build_window(WindowSpec spec) override;
    std::optional<Window> window(std::string_view label) override;
    Status unminimize(WindowId id) override;
    Status show(WindowId id) override;
    Status focus(WindowId id) override;
    Status close(WindowId id) override;
    Result<bool> is_visible(WindowId id) override;
    Status navigate(WindowId id, const Url& url) override;
    Result<Url> url(WindowId id) override;
    Result<bool> is_maximized(WindowId id) override;
    Result<bool> is_minimized(WindowId id) override;
    Result<double> scale_factor(WindowId id) override;
    Result<PhysicalPosition> outer_position(WindowId id) override;
    Result<PhysicalSize> inner_size(WindowId id) override;
    Status listen(WindowId id, WindowEventHandler handler) override;
    Status set_cookie(WindowId id, const Cookie& cookie) override;
    Result<std::vector<Cookie>> cookies(WindowId id, const Url& url) override;
    Result<std::vector<Screen>> screens() override;
    Status open_uri(const std::string& address) override;
    Status watch_navigation(WindowId id, AddressHandler on_address, LoadFailedHandler on_failed) override;
    Result<std::filesystem::path> app_config_dir() override;
    Result<std::filesystem::path> user_config_dir() override;
    void spawn(Task task) override;
    void spawn_blocking(Task task) override;
    void sleep_for(std::chrono::milliseconds duration) override;

    // For tests and tools: run an async JavaScript function body in the window's top frame and
    // get its result as JSON text; read a window's properties; hide a window; end the run.
    Result<std::string> run_script(WindowId id, std::string function_body);
    Result<WindowInfo> inspect(WindowId id);
    Status hide(WindowId id);
    Status maximize(WindowId id);  // as the user would ask the window manager
    Status unmaximize(WindowId id);
    Status minimize(WindowId id);
    // Moves the outer frame's corner / resizes the content, logical pixels, as a user's drag would.
    Status move_to(WindowId id, int x, int y);
    Status resize_to(WindowId id, int width, int height);
    void quit();
    // Runs a job on the UI thread, after the requests made before it.
    void post(std::function<void()> job);

    struct WindowEntry;

private:
    friend struct Callbacks;

    explicit GtkShell(ShellConfig config);

    bool on_ui_thread() const;
    // Runs `job` on the UI thread: at once when already there, else queued in order. `request`
    // returns when queued; `query` waits for the answer.
    Status request(WindowId id, std::function<void(WindowEntry&)> job);
    template <class T>
    Result<T> query(std::function<Result<T>()> job);
    template <class T>
    Result<T> query_async(std::function<void(std::function<void(Result<T>)>)> start);

    Status setup_engine();
    WindowEntry* entry(WindowId id);
    Result<Window> create_window(WindowSpec spec);
    void forget_window(WindowId id);

    ShellConfig m_config;
    GtkApplication* m_app = nullptr;
    WebKitWebContext* m_context = nullptr;
    WebKitSettings* m_settings = nullptr;
    GTlsCertificate* m_dev_ca = nullptr;
    JSCContext* m_reply_context = nullptr;  // builds the JavaScript values of command replies
    std::function<Status(Shell&)> m_start_up;
    std::function<void(Shell&)> m_second_instance;
    std::optional<Error> m_start_error;
    bool m_started = false;

    UiQueue m_ui_queue;
    std::mutex m_sleep_mutex;
    std::condition_variable m_sleep_wake;
    bool m_ended = false;
    ElasticPool m_workers;
    ElasticPool m_blocking;

    std::mutex m_registry_mutex;  // guards m_labels, which any thread may read
    std::map<WindowId, std::string> m_labels;
    WindowId m_next_id = 1;

    std::map<WindowId, std::unique_ptr<WindowEntry>> m_windows;  // UI thread only
};

}  // namespace karvo::shell::gtk
