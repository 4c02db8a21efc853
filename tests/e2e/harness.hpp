#pragma once

// Runs the real program (GTK windows, WebKit web views) inside the test process against the
// stand-in service. The program's event loop runs on the test's main thread; the test's own steps
// run on a driver thread and reach the windows through the shell, as the program's tasks do.
//
// Most tests are written against ProgramTest (private folders, a stand-in service of their own,
// the program run against both); a test that starts the program a second time does so in a
// process of its own, as a SecondStart test.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop.hpp"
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
// The environment points at the folders made (or entered) last.
class Sandbox {
public:
    Sandbox();
    explicit Sandbox(std::filesystem::path existing);  // another process's folders, left in place
    Sandbox(Sandbox&& other) noexcept;
    Sandbox& operator=(Sandbox&& other) noexcept;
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

// A stand-in service on a free loopback port with the test certificate, under the host name
// given and handing out the session cookie the way given.
devservice::StandInService::Options service_options(std::string host = "localhost",
                                                    devservice::SessionCookieStyle session_cookie = {});
// Another site: a stand-in on a loopback port of its own (another origin on the same host, so the
// test CA vouches for it too), answering only what a test sets: a bare 404 otherwise.
devservice::StandInService::Options another_site();

// The values of the session cookie that `service` received, one a request for `path`, in order
// ("" for a request without it).
std::vector<std::string> sessions_sent(const devservice::StandInService& service, const std::string& path);

// The program's configuration for the service at `origin`, trusted through the test CA.
app::AppConfig app_config_for(const std::string& origin);

// The stand-in service, started, trusted through the test CA.
class Service {
public:
    explicit Service(devservice::StandInService::Options options = service_options());
    devservice::StandInService& operator*() { return *m_service; }
    devservice::StandInService* operator->() { return m_service.get(); }
    const devservice::StandInService& operator*() const { return *m_service; }
    const devservice::StandInService* operator->() const { return m_service.get(); }
    app::AppConfig app_config() const;

private:
    std::unique_ptr<devservice::StandInService> m_service;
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
// True once the program's event loop has ended by itself: the shell then refuses every request.
bool program_ended(shell::Shell& shell);
// Closes the window as the user does, and waits until the program has ended with its last window.
void close_as_the_user_does(TestShell& shell, const shell::Window& window);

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

// ---- the sign-in page -------------------------------------------------------------------------

// The text of the page's element with this id, or "<hidden>" while it is hidden.
std::string text_of(TestShell& shell, const shell::Window& window, const std::string& id);
// Puts the keyboard focus into the field. The window must hold the desktop's focus first, or the
// keystrokes that follow go nowhere; when the window manager does not hand it the focus on the
// program's own request, the window is activated as a window switcher does.
void focus_field(TestShell& shell, const shell::Window& window, const std::string& id);
// Types the text into the field as a user does; false (and a failure) when the field never held it.
bool type_into(TestShell& shell, const shell::Window& window, const std::string& id, const std::string& text);
void press_button(TestShell& shell, const shell::Window& window, const std::string& id);
// Clicks a button that ends with the sign-in window closing. The click runs after the script has
// answered: a window torn down before its script's answer reports the script as failed.
void click_and_leave(TestShell& shell, const shell::Window& window, const std::string& id);
// Types the e-mail and the password as a user does and presses Enter.
void sign_in_with(TestShell& shell, const shell::Window& login, const std::string& email, const std::string& password);
// The main window, once it shows the page at `path` and the sign-in window is gone; nothing (and a
// failure saying where things stand) otherwise.
std::optional<shell::Window> main_window_at(TestShell& shell, Service& service, const std::string& path);
// The path of the account's start page.
std::string start_path_of(const devservice::DemoAccount& account);
// Signs in with the account through the sign-in page's command bridge, as the page does, and
// returns the main window once it shows the account's start page.
std::optional<shell::Window> sign_in(TestShell& shell, Service& service,
                                     const devservice::DemoAccount& account = devservice::plain_account);

// ---- the fixtures -------------------------------------------------------------------------------

// What a test hands to its second start, beyond its folders and its service.
struct HandOver {
    std::string start_path{};                   // where the main window is to open, when it is to
    std::optional<app::WindowBounds> bounds{};  // where it was left, when it matters
};

// One test of the program: private folders and a stand-in service of its own, and the program run
// against them.
class ProgramTest : public ::testing::Test {
protected:
    // Runs the program against the service (see run_program).
    int run(Driver driver, const Adjust& adjust = {});
    // New folders and a new service served as `options` say: for a test that runs the program
    // afresh in rounds, or against a service set up otherwise.
    void start_afresh(devservice::StandInService::Options options = service_options());
    // Starts the program again, in a process of its own on the same folders and service: the
    // SecondStart test named, with `handed` handed over. True when that test passed.
    bool start_again(const std::string& second_start, const HandOver& handed = {}) const;

    Sandbox sandbox;
    Service service;
};

// The later start of another test, run by that test in a process of its own (ProgramTest::
// start_again): on the first run's folders, against its service. Skipped when run on its own.
class SecondStart : public ::testing::Test {
protected:
    void SetUp() override;
    // Runs the program against the first run's service.
    int run(Driver driver, const Adjust& adjust = {});

    std::string origin;  // of the first run's service
    HandOver handed;

private:
    std::optional<Sandbox> m_sandbox;
};

}  // namespace karvo::e2e
