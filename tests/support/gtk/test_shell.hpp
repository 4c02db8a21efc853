#pragma once

// The program's GTK shell as a test or a benchmark drives it: everything the program itself can
// ask of the shell, and besides what a user or the window manager does to a window, read back
// from the window and its page. Any thread but the UI thread may use it.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/gtk/gtk_shell.hpp"

namespace karvo::test {

// What a test may read of a window beyond the shell interface.
struct WindowInfo {
    std::string title;
    bool visible = false;
    bool resizable = false;
    bool maximizable = false;
    bool maximized = false;
    int x = 0, y = 0;           // outer frame, logical pixels
    int width = 0, height = 0;  // content, logical pixels
    int min_width = 0, min_height = 0;
    bool loading = false;  // the web view's current load has not finished
    double zoom = 1.0;     // the page's zoom level
    bool fullscreen = false;
    std::string find_status;    // what the find bar says while it is open, else ""
    bool page_focused = false;  // the web view has the keyboard focus of its window
    // The bar above the page naming another site, while it shows: the site and the button's text.
    std::optional<std::pair<std::string, std::string>> site_bar;
    // The addresses of the view's back and forward list, oldest first, and the current one's place.
    std::vector<std::string> history;
    std::size_t history_current = 0;
};

// How the height of a window's content is shared, logical pixels.
struct BarExtent {
    int window = 0;  // the content
    int page = 0;    // the web view
    int bar = 0;     // the download bar, 0 while it does not show
};

class TestShell {
public:
    explicit TestShell(shell::gtk::GtkShell& shell) : m_shell(shell) {}

    // The shell as the program sees it.
    operator shell::Shell&() const { return m_shell; }
    shell::gtk::GtkShell* operator->() const { return &m_shell; }
    std::optional<shell::Window> window(std::string_view label) const { return m_shell.window(label); }

    // Runs an async JavaScript function body in the window's top frame; its result as JSON text.
    Result<std::string> run_script(shell::WindowId id, std::string function_body);
    Result<WindowInfo> inspect(shell::WindowId id);

    // Where a point of the window's page (CSS pixels from its top-left corner, at the default zoom)
    // is on the screen, for input a user would make there.
    Result<std::pair<int, int>> screen_point(shell::WindowId id, int x, int y);

    // The lines of the window's download bar while it shows: each line's visible texts in order
    // (labels and buttons).
    Result<std::vector<std::vector<std::string>>> download_lines(shell::WindowId id);
    Result<BarExtent> download_bar_extent(shell::WindowId id);
    // Presses the button with this text on a line of the download bar, as a click would.
    Status press_download_button(shell::WindowId id, std::size_t line, const std::string& text);
    // Presses the button of the bar naming another site, as a click would.
    Status press_site_bar_button(shell::WindowId id);
    // The window as it shows now, saved as a PNG image.
    Status screenshot(shell::WindowId id, const std::filesystem::path& png);

    // From now on, keeps the entries of each context menu the window's page shows (as the menu
    // has them after the program's own changes), as they show (access-key marks left out),
    // separators left out. The last menu's entries, once: none until the next menu shows.
    Status record_context_menus(shell::WindowId id);
    Result<std::vector<std::string>> take_context_menu(shell::WindowId id);
    // Whether the window's web engine checks spelling (its dictionaries loaded).
    Result<bool> checks_spelling(shell::WindowId id);

    // Ends the web process behind the window's page through the engine, as the engine does for a
    // process over its memory limit.
    Status terminate_web_process(shell::WindowId id);

    // A flag that turns true when the window's web view is finalised: once the window, its
    // widgets and the engine have all let go of it.
    Result<std::shared_ptr<std::atomic<bool>>> watch_finalised(shell::WindowId id);

    // As the user would ask the window manager.
    Status hide(shell::WindowId id);
    Status maximize(shell::WindowId id);
    Status unmaximize(shell::WindowId id);
    Status minimize(shell::WindowId id);
    // Moves the outer frame's corner / resizes the content, logical pixels, as a user's drag would.
    Status move_to(shell::WindowId id, int x, int y);
    Status resize_to(shell::WindowId id, int width, int height);

    // Runs a job on the UI thread after the requests made before it.
    void post(std::function<void()> job) { m_shell.ui().run(std::move(job)); }
    void quit() { m_shell.quit(); }

private:
    Status on_window(shell::WindowId id, std::function<void(const shell::gtk::WindowEntry&)> job);

    shell::gtk::GtkShell& m_shell;
};

}  // namespace karvo::test
