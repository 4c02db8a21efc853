#pragma once

// Runs the real program (GTK windows, WebKit web views) inside the test process against the
// stand-in service. The program's event loop runs on the test's main thread; the test's own steps
// run on a driver thread and reach the windows through the shell, as the program's tasks do.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/startup.hpp"
#include "devservice/stand_in_service.hpp"
#include "shell/gtk/gtk_shell.hpp"

namespace karvo::e2e {

using namespace std::chrono_literals;

std::string read_file(const std::filesystem::path& path);
std::filesystem::path cert_dir();

// Private XDG folders for the test process, removed afterwards.
class Sandbox {
public:
    Sandbox();
    ~Sandbox();
    const std::filesystem::path& root() const { return m_root; }

private:
    std::filesystem::path m_root;
};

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

using Driver = std::function<void(shell::gtk::GtkShell&)>;

// Runs the program with `config` until its last window closes or the driver has finished (the
// application is then asked to quit). Returns the exit code the program would end with.
int run_program(const app::AppConfig& config, Driver driver);

// Polls `condition` until it holds or the time is up.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 20s);

// The window with the label, once it exists.
std::optional<shell::Window> wait_for_window(shell::Shell& shell, std::string_view label,
                                             std::chrono::milliseconds timeout = 20s);
bool wait_visible(shell::gtk::GtkShell& shell, const shell::Window& window, std::chrono::milliseconds timeout = 20s);

// Runs a JavaScript function body in the window and returns its result as JSON text ("" on error).
std::string script(shell::gtk::GtkShell& shell, const shell::Window& window, const std::string& body);

// Real keyboard input to the focused window, as a user types (xdotool); true when it was sent.
bool type_text(const std::string& text);
bool press_key(const std::string& key);  // "Return", "Tab"

}  // namespace karvo::e2e
