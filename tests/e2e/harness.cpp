#include "harness.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/desktop.hpp"
#include "app/windows.hpp"
#include "program.hpp"

extern char** environ;

namespace karvo::e2e {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::filesystem::path cert_dir() { return KARVO_TEST_CERTS; }

Sandbox::Sandbox() {
    std::string pattern = (std::filesystem::temp_directory_path() / "karvo-e2e-XXXXXX").string();
    m_root = ::mkdtemp(pattern.data());
    for (const char* name : {"config", "data", "cache", "runtime"}) std::filesystem::create_directories(m_root / name);
    std::filesystem::permissions(m_root / "runtime", std::filesystem::perms::owner_all);
    enter();
}

Sandbox::Sandbox(std::filesystem::path existing) : m_root(std::move(existing)), m_owned(false) { enter(); }

void Sandbox::enter() const {
    // Files the program saves for the user (downloads) land in this home, never the real one.
    std::filesystem::create_directories(m_root / "home");
    ::setenv("HOME", (m_root / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (m_root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (m_root / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (m_root / "cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (m_root / "runtime").c_str(), 1);
}

Sandbox::~Sandbox() {
    if (!m_owned) return;
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
}

Service::Service() : m_service({(cert_dir() / "server.pem").string(), (cert_dir() / "server.key").string()}) {
    if (!m_service.start()) ADD_FAILURE() << "the stand-in service did not start";
}

app::AppConfig Service::app_config() const { return {m_service.origin(), read_file(cert_dir() / "ca.pem")}; }

Adjust Opened::recorder() {
    return [this](shell::gtk::ShellConfig& config) {
        config.opener = [this](const std::string& address) -> Status {
            std::lock_guard lock(m_mutex);
            m_addresses.push_back(address);
            return {};
        };
        config.show_in_folder = [this](const std::string& path) -> Status {
            std::lock_guard lock(m_mutex);
            m_shown.push_back(path);
            return {};
        };
    };
}

std::vector<std::string> Opened::addresses() const {
    std::lock_guard lock(m_mutex);
    return m_addresses;
}

std::vector<std::string> Opened::shown_in_folder() const {
    std::lock_guard lock(m_mutex);
    return m_shown;
}

std::filesystem::path artifact(const std::string& name) {
    const std::filesystem::path folder = KARVO_TEST_ARTIFACTS;
    std::filesystem::create_directories(folder);
    return folder / name;
}

namespace {

// Runs the program; true in `driven` once start-up completed and the driver ran.
int run_until_driven(const app::AppConfig& config, const Driver& driver, const Adjust& adjust, bool& driven) {
    auto shell_config = program::shell_config(config);
    if (adjust) adjust(shell_config);
    auto created = shell::gtk::GtkShell::create(std::move(shell_config));
    if (!created) {
        ADD_FAILURE() << created.error().message;
        return -1;
    }
    shell::gtk::GtkShell& shell = **created;
    std::atomic<bool> ended{false};
    std::thread driving([&] {
        // The driver starts once start-up has built the shared state, unless the run ends first.
        wait_until([&] { return ended || shell.state<app::Desktop>() != nullptr; }, 60s);
        TestShell test_shell(shell);
        if (!ended && shell.state<app::Desktop>() != nullptr) {
            driven = true;
            driver(test_shell);
        }
        shell.quit();
    });
    const int code = program::run(shell, config);
    ended = true;
    driving.join();
    return code;
}

}  // namespace

int run_program(const app::AppConfig& config, Driver driver, const Adjust& adjust) {
    bool driven = false;
    const int code = run_until_driven(config, driver, adjust, driven);
    if (!driven) ADD_FAILURE() << "the program did not start (exit code " << code << ")";
    return code;
}

int run_failing_start(const app::AppConfig& config) {
    bool driven = false;
    const int code = run_until_driven(
        config, [](TestShell&) {}, {}, driven);
    if (driven) ADD_FAILURE() << "start-up completed";
    return code;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::optional<shell::Window> wait_for_window(shell::Shell& shell, std::string_view label,
                                             std::chrono::milliseconds timeout) {
    std::optional<shell::Window> found;
    wait_until([&] { return (found = shell.window(label)).has_value(); }, timeout);
    return found;
}

bool wait_visible(TestShell& shell, const shell::Window& window, std::chrono::milliseconds timeout) {
    return wait_until(
        [&] {
            const auto info = shell.inspect(window.id());
            return info && info->visible;
        },
        timeout);
}

bool wait_loaded(TestShell& shell, const shell::Window& window, std::chrono::milliseconds timeout) {
    return wait_until(
        [&] {
            const auto info = shell.inspect(window.id());
            return info && info->visible && !info->loading;
        },
        timeout);
}

bool settled_at(TestShell& shell, const shell::Window& window, const std::string& address) {
    const bool settled = wait_until([&] {
        const auto url = window.url();
        const auto info = shell.inspect(window.id());
        return url && url->str() == address && info && !info->loading;
    });
    if (!settled) {
        const auto url = window.url();
        ADD_FAILURE() << "expected " << address << ", the window is at " << (url ? url->str() : "-");
    }
    return settled;
}

std::optional<shell::Window> open_main_loaded(TestShell& shell, const std::string& path) {
    if (auto opened = app::open_main_window(shell, path); !opened) {
        ADD_FAILURE() << opened.error().message;
        return std::nullopt;
    }
    auto main = wait_for_window(shell, "main");
    if (!main || !wait_loaded(shell, *main)) return std::nullopt;
    return main;
}

std::optional<shell::Window> wait_sign_in_page(TestShell& shell) {
    auto login = wait_for_window(shell, "login");
    if (!login || !wait_loaded(shell, *login)) return std::nullopt;
    // The page asks for the sign-in configuration as it starts; once the answer has come (the
    // stand-in allows sign-up, so the row shows) nothing of the page's own is still in flight.
    wait_until(
        [&] {
            const auto row = shell.run_script(login->id(), "return document.getElementById('signup-row').hidden;");
            return row && *row == "false";
        },
        5s);
    return login;
}

std::string script(TestShell& shell, const shell::Window& window, const std::string& body) {
    auto result = shell.run_script(window.id(), body);
    if (!result) {
        ADD_FAILURE() << "script failed: " << result.error().message;
        return "";
    }
    return *result;
}

namespace {

bool run_xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool run_in_new_process(const std::string& test_name, const std::vector<std::pair<std::string, std::string>>& env) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
    for (const auto& [name, value] : env) environment.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=" + test_name;
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool type_text(const std::string& text) { return run_xdotool({"type", "--delay", "15", text}); }
bool press_key(const std::string& key) { return run_xdotool({"key", key}); }
bool xdotool(std::vector<std::string> args) { return run_xdotool(std::move(args)); }
bool click(TestShell& shell, const shell::Window& window, const std::string& selector, int button) {
    using nlohmann::json;
    const auto centre = json::parse(script(shell, window,
                                           R"(
            const element = document.querySelector()" +
                                               json(selector).dump() + R"();
            if (!element) return null;
            element.scrollIntoView({block: 'center', inline: 'center'});
            const box = element.getBoundingClientRect();
            return [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)];)"),
                                    nullptr, false);
    if (!centre.is_array() || centre.size() != 2) {
        ADD_FAILURE() << "nothing to click: " << selector;
        return false;
    }
    const auto point = shell.screen_point(window.id(), centre[0].get<int>(), centre[1].get<int>());
    if (!point) return false;
    // A synchronous move waits for the pointer to arrive, and forever when it is there already:
    // it leaves from the screen's corner.
    return run_xdotool({"mousemove", "0", "0", "mousemove", "--sync", std::to_string(point->first),
                        std::to_string(point->second), "click", std::to_string(button)});
}

std::optional<ProcessInfo> process_info(int pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // "pid (name) state ppid ..."; the name may itself hold spaces and parentheses.
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    ProcessInfo info;
    info.pid = pid;
    info.name = stat.substr(open + 1, close - open - 1);
    std::istringstream fields(stat.substr(close + 2));
    std::vector<std::string> rest{std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>()};
    if (rest.size() < 20) return std::nullopt;
    info.parent = std::stoi(rest[1]);      // field 4
    info.started = std::stoull(rest[19]);  // field 22
    return info;
}

std::vector<int> web_processes() {
    const int self = ::getpid();
    std::vector<ProcessInfo> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        auto info = process_info(std::stoi(name));
        if (!info || info->name.rfind("WebKitWebProces", 0) != 0) continue;
        // Ours when this process is among its ancestors (the sandbox launcher comes in between).
        for (auto up = process_info(info->parent); up; up = process_info(up->parent)) {
            if (up->pid == self) {
                found.push_back(*info);
                break;
            }
            if (up->pid <= 1) break;
        }
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.started < b.started; });
    std::vector<int> pids;
    for (const auto& info : found) pids.push_back(info.pid);
    return pids;
}

bool activate_window(const std::string& title) {
    // The window manager of a fresh display may not have announced itself yet: xdotool then
    // refuses to activate anything.
    return wait_until([&] { return run_xdotool({"search", "--name", "^" + title + "$", "windowactivate"}); }, 10s);
}

}  // namespace karvo::e2e
