#pragma once

// An in-memory shell for unit tests of the program's own logic. It keeps windows as plain
// records, writes every request it receives to a log ("show login", "build main", ...), answers
// queries from its records, and lets a test make any kind of request fail. Tasks given to the
// runtime are queued until the test runs them, so a test decides when background work happens;
// sleeping advances a virtual clock and returns at once.

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace karvo::testing {

// The kinds of request a test may refuse, by the interface's names.
using Request = shell::Request;

class MemoryShell : public shell::Shell {
public:
    struct WindowRecord {
        shell::WindowId id = 0;
        shell::WindowSpec spec;
        bool visible = false;
        bool minimized = false;
        bool fullscreen = false;
        bool maximized = false;
        bool focused = false;
        double scale_factor = 1.0;
        shell::PhysicalPosition position;  // outer corner, physical pixels
        shell::PhysicalSize size;          // content, physical pixels (at first the inner size it was built with)
        std::optional<Url> url;
        std::vector<Url> navigations;
        int reloads = 0;
        std::optional<shell::LocationBar> location;  // the bar above the page while it shows
        shell::AddressHandler on_address;
        shell::LoadFailedHandler on_failed;
        shell::WindowEventHandler on_event;
    };

    MemoryShell();

    // --- the shell interface ---
    Result<shell::Window> build_window(shell::WindowSpec spec) override;
    std::optional<shell::Window> window(std::string_view label) override;
    Result<std::vector<shell::Screen>> screens() override;
    Result<std::vector<Cookie>> stored_cookies(const Url& url) override;
    void quit() override;
    Status open_uri(const std::string& address) override;
    Result<std::filesystem::path> app_config_dir() override;
    Result<std::filesystem::path> user_config_dir() override;
    void spawn(shell::Task task) override;
    void spawn_blocking(shell::Task task) override;
    void sleep_for(std::chrono::milliseconds duration) override;

    // What the cookie store answers a window's set_cookie once the request is logged and not
    // refused: it keeps the cookie. A test may override it to refuse cookies of its choice.
    virtual Status set_cookie(shell::WindowId id, const Cookie& cookie);

    // --- test controls ---
    // Every request of this kind fails from now on (for every window, or only the labelled one).
    void refuse(Request kind, std::string label = {});
    void set_screens(std::vector<shell::Screen> screens) { m_screens = std::move(screens); }
    void set_config_dirs(std::filesystem::path app_dir, std::filesystem::path user_dir);
    void add_cookie(Cookie cookie);
    // The labelled window's placement as its queries answer it.
    void set_maximized(std::string_view label, bool on);
    void set_minimized(std::string_view label, bool on);
    void set_fullscreen(std::string_view label, bool on);
    void set_scale_factor(std::string_view label, double scale);
    void set_outer_position(std::string_view label, int x, int y);
    void set_inner_size(std::string_view label, int width, int height);

    // Runs queued tasks, and the tasks they queue, until none is left; returns how many ran.
    std::size_t run_tasks();
    std::size_t pending_tasks() const;
    std::chrono::milliseconds slept() const { return m_slept; }

    // Deliver engine events to the window's handlers, as the engine would, and return the
    // handler's answer (the engine's default when the window has no such handler). A verdict that
    // hands a request the user initiated to the system is carried out as the shell does it: on the
    // blocking pool.
    void page_load(std::string_view label, shell::PageLoad event, const Url& url);
    shell::NavigationVerdict navigation(std::string_view label, const shell::NavigationRequest& request);
    shell::NewWindowVerdict new_window(std::string_view label, shell::NewWindowRequest request);
    shell::PermissionDecision permission(std::string_view label, shell::PermissionKind kind);
    // Refuse without a handler.
    shell::DownloadVerdict download(std::string_view label, const shell::DownloadRequest& request);
    void address_changed(std::string_view label, const Url& url);
    void load_failed(std::string_view label, const Url& url, shell::LoadFailure failure);
    void web_process_ended(std::string_view label, shell::WebProcessEnd end, const Url& url);
    // Presses the button of the window's location bar; false when no bar shows.
    bool leave_location(std::string_view label);
    // Returns whether the window had a listener. A CloseRequested event does not close the window.
    bool window_event(std::string_view label, shell::WindowEvent event);

    std::vector<std::string> log() const;
    void clear_log();
    std::optional<WindowRecord> record(std::string_view label) const;
    std::vector<Cookie> stored_cookies() const;
    bool quit_asked() const { return m_quit; }
    std::vector<std::string> opened() const;  // addresses handed to the system, in order
    std::size_t window_count() const;

protected:
    // The hop: every window request is carried out at once on the calling thread, under the
    // shell's lock. It is written to the log ("show login", "navigate main <address>"; listen is
    // not: registering a listener changes nothing a user could see), refused when the test said so,
    // and then handed to the window's record.
    Status change_window(shell::WindowId id, const shell::WindowRequest& request, WindowChange change) override;
    Status ask_window(shell::WindowId id, const shell::WindowRequest& request, WindowQuestion question) override;
    Status ask_window_later(shell::WindowId id, const shell::WindowRequest& request,
                            WindowLaterQuestion question) override;

private:
    class RecordedWindow;

    Status carry_out(shell::WindowId id, const shell::WindowRequest& request,
                     const std::function<Status(shell::NativeWindow&)>& job);
    bool failing(Request kind, const std::string& label) const;
    WindowRecord* find(shell::WindowId id);
    template <class F>
    void change(std::string_view label, F&& update);
    void note(std::string entry);
    std::vector<Cookie> cookies_for(const Url& url) const;

    mutable std::recursive_mutex m_mutex;
    std::map<shell::WindowId, WindowRecord> m_windows;
    shell::WindowId m_next_id = 1;
    std::set<std::pair<Request, std::string>> m_failing;
    std::vector<shell::Screen> m_screens;
    std::optional<std::filesystem::path> m_app_dir;
    std::optional<std::filesystem::path> m_user_dir;
    std::vector<Cookie> m_cookies;
    std::atomic<bool> m_quit{false};
    std::vector<std::string> m_opened;
    std::deque<shell::Task> m_tasks;
    std::chrono::milliseconds m_slept{0};
    std::vector<std::string> m_log;
};

}  // namespace karvo::testing
