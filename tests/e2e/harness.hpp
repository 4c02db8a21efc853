#pragma once

// Runs the real program (GTK windows, WebKit web views) inside the test process against the
// stand-in service. The program's event loop runs on the test's main thread; the test's own steps
// run on a driver thread and reach the windows through the shell, as the program's tasks do.

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/startup.hpp"
#include "devservice/stand_in_service.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "test_shell.hpp"

namespace karvo::e2e {

using namespace std::chrono_literals;
using test::TestShell;

std::string read_file(const std::filesystem::path& path);
std::filesystem::path cert_dir();

// Private XDG folders for the test process, removed afterwards by the process that made them.
class Sandbox {
public:
    Sandbox();
    explicit Sandbox(std::filesystem::path existing);  // another process's folders, left in place
    ~Sandbox();
    const std::filesystem::path& root() const { return m_root; }

private:
    void enter() const;
    std::filesystem::path m_root;
    bool m_owned = true;
};

// Runs one test of this program in a new process, as a second start of the program would be:
// its own event loop and web engine, the same folders. Returns true when that test passed.
bool run_in_new_process(const std::string& test_name, const std::vector<std::pair<std::string, std::string>>& env);

// The stand-in service on a free loopback port, trusted through the test CA.
class Service {
public:
    Service();
    devservice::StandInService& operator*() { return m_service; }
    devservice::StandInService* operator->() { return &m_service; }
    app::AppConfig app_config() const;

private:
    devservice::StandInService m_service;
};

using Driver = std::function<void(TestShell&)>;
using Adjust = std::function<void(shell::gtk::ShellConfig&)>;

// Runs the program with `config` until its last window closes or the driver has finished (the
// application is then asked to quit). Returns the exit code the program would end with. `adjust`
// may change the shell's configuration first (to record hand-overs to the system, say).
// A program that does not start fails the test.
int run_program(const app::AppConfig& config, Driver driver, const Adjust& adjust = {});
// Runs the program expecting its start-up to fail; returns the exit code.
int run_failing_start(const app::AppConfig& config);

// Records what the program hands to the system instead of opening it: addresses (and files) to
// open, and files to show in the file manager.
class Opened {
public:
    Adjust recorder();
    std::vector<std::string> addresses() const;
    std::vector<std::string> shown_in_folder() const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_addresses;
    std::vector<std::string> m_shown;
};

// Where a test keeps a file for people to look at afterwards (a screenshot, say).
std::filesystem::path artifact(const std::string& name);

// Polls `condition` until it holds or the time is up.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 20s);

// The window with the label, once it exists.
std::optional<shell::Window> wait_for_window(shell::Shell& shell, std::string_view label,
                                             std::chrono::milliseconds timeout = 20s);
bool wait_visible(TestShell& shell, const shell::Window& window, std::chrono::milliseconds timeout = 20s);
// Waits until the window shows and its current load has ended.
bool wait_loaded(TestShell& shell, const shell::Window& window, std::chrono::milliseconds timeout = 20s);
// Waits until the window is at `address` with its load finished; says where it is otherwise.
bool settled_at(TestShell& shell, const shell::Window& window, const std::string& address);
inline bool settled_at(TestShell& shell, const shell::Window& window, const Url& address) {
    return settled_at(shell, window, address.str());
}
// Opens the main window on `path` as the program's tasks do, and waits until it has loaded.
std::optional<shell::Window> open_main_loaded(TestShell& shell, const std::string& path);
// The sign-in window once its page has loaded.
std::optional<shell::Window> wait_sign_in_page(TestShell& shell);

// Runs a JavaScript function body in the window and returns its result as JSON text ("" on error).
std::string script(TestShell& shell, const shell::Window& window, const std::string& body);

// Real keyboard input to the focused window, as a user types (xdotool); true when it was sent.
bool type_text(const std::string& text);
bool press_key(const std::string& key);  // "Return", "Tab", "ctrl+shift+r"
// Any other input xdotool can make ("mousemove", "--sync", "10", "10", "click", "4").
bool xdotool(std::vector<std::string> args);
// A real click of the mouse's first (or another) button on the middle of the first element matching the CSS
// selector in the window's page, scrolled into view first; true when it was made.
bool click(TestShell& shell, const shell::Window& window, const std::string& selector, int button = 1);
// A process as /proc tells of it: its id, its parent's and its command name.
struct ProcessInfo {
    int pid = 0;
    int parent = 0;
    std::string name;
    unsigned long long started = 0;  // clock ticks after boot
};
std::optional<ProcessInfo> process_info(int pid);
// The engine's web processes that this process started, oldest first.
std::vector<int> web_processes();

// Activates the window with this exact title as a window switcher does (the window manager's
// focus-stealing rules do not apply to that).
bool activate_window(const std::string& title);

}  // namespace karvo::e2e
