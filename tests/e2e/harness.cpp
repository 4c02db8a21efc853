/*
 * Runs the real program inside the test process against a local service and a throwaway home, and
 * drives it from a second thread as a user would. The program's loop keeps the calling thread,
 * while the driver polls windows and pages through wait_until and sends real keys and clicks
 * through xdotool. A sandbox changes the environment of the whole process, so it has to be entered
 * before the program starts. For a second start, the fixtures launch the same test binary again
 * and pass the folder, the service's origin and the expected state in environment variables.
 */
#include "harness.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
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

// A file that cannot be opened gives an empty string and no error. The iterators read the stream's
// buffer directly, so an exception from a failing read reaches the caller, and process_info counts
// on that.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::filesystem::path cert_dir() { return KARVO_TEST_CERTS; }

Sandbox::Sandbox() {
    // mkdtemp writes the generated name over the six X's in place, so it needs a writable string
    // of our own.
    std::string pattern = (std::filesystem::temp_directory_path() / "karvo-e2e-XXXXXX").string();
    m_root = ::mkdtemp(pattern.data());
    for (const char* name : {"config", "data", "cache", "runtime"}) std::filesystem::create_directories(m_root / name);
    // The runtime folder must belong to its user alone; libraries that follow the XDG rules may
    // refuse or complain about one open to others.
    std::filesystem::permissions(m_root / "runtime", std::filesystem::perms::owner_all);
    enter();
}

// Enters a folder that another process made, for a second start. It is not owned, so the
// destructor leaves it for the first run to remove.
Sandbox::Sandbox(std::filesystem::path existing) : m_root(std::move(existing)), m_owned(false) { enter(); }

Sandbox::Sandbox(Sandbox&& other) noexcept : m_root(std::move(other.m_root)), m_owned(other.m_owned) {
    // Ownership moves along with the path; otherwise both objects would remove the same folder.
    other.m_owned = false;
}

Sandbox& Sandbox::operator=(Sandbox&& other) noexcept {
    if (this != &other) {
        // The old folder goes before its path is overwritten. The environment is not touched here:
        // in start_afresh the constructor of the new sandbox has already pointed it at the new
        // folder, and the emptied temporary then removes nothing.
        if (m_owned) {
            std::error_code ignored;
            std::filesystem::remove_all(m_root, ignored);
        }
        m_root = std::move(other.m_root);
        m_owned = other.m_owned;
        other.m_owned = false;
    }
    return *this;
}

// Points the whole process at this folder, so the sandbox entered last is the one in force. Child
// processes, including a second start, inherit these values.
void Sandbox::enter() const {
    // Files the program saves for the user (downloads) land in this home, never the real one.
    std::filesystem::create_directories(m_root / "home");
    ::setenv("HOME", (m_root / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (m_root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (m_root / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (m_root / "cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (m_root / "runtime").c_str(), 1);
    // On Wayland (wayland.sh) the compositor's socket lives elsewhere; the web processes' sandbox
    // reaches a socket only by its name in the runtime folder, so it is given one there.
    if (const char* socket = std::getenv("KARVO_E2E_WAYLAND_SOCKET")) {
        const auto named = m_root / "runtime" / "wayland-karvo";
        std::error_code error;
        // A hard link cannot cross file systems, so a symbolic link is the fallback. In a second
        // start the name is already there: neither link is tried and the error stays clear.
        if (!std::filesystem::exists(named)) std::filesystem::create_hard_link(socket, named, error);
        if (error) std::filesystem::create_symlink(socket, named, error);
        ::setenv("WAYLAND_DISPLAY", "wayland-karvo", 1);
    }
}

Sandbox::~Sandbox() {
    if (!m_owned) return;
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
}

devservice::StandInService::Options service_options(std::string host, devservice::SessionCookieStyle session_cookie) {
    devservice::StandInService::Options options;
    options.cert_file = (cert_dir() / "server.pem").string();
    options.key_file = (cert_dir() / "server.key").string();
    options.host = std::move(host);
    options.session_cookie = std::move(session_cookie);
    return options;
}

// The usual certificate and host, but with the not_found fallback in place of the default one.
devservice::StandInService::Options another_site() {
    auto options = service_options();
    options.fallback = devservice::StandInService::Fallback::not_found;
    return options;
}

// One entry for each request to the path, in the order the service lists them, and an empty string
// for a request without the session cookie. For a session cookie named s, the header "a=1; s=abc;
// b=2" gives "abc": the text after "s=" up to the next semicolon, or to the end when there is
// none.
std::vector<std::string> sessions_sent(const devservice::StandInService& service, const std::string& path) {
    const std::string name(devservice::session_cookie_name);
    std::vector<std::string> sent;
    for (const auto& request : service.requests()) {
        if (request.path != path) continue;
        std::string value;
        for (auto [cookie, end] = request.headers.equal_range("cookie"); cookie != end; ++cookie) {
            const auto at = cookie->second.find(name + "=");
            if (at == std::string::npos) continue;
            value = cookie->second.substr(at + name.size() + 1);
            value = value.substr(0, value.find(';'));
        }
        sent.push_back(value);
    }
    return sent;
}

app::AppConfig app_config_for(const std::string& origin) { return {origin, read_file(cert_dir() / "ca.pem")}; }

Service::Service(devservice::StandInService::Options options)
    : m_service(std::make_unique<devservice::StandInService>(std::move(options))) {
    // The failure is recorded and not thrown, because the fatal assertions return from their
    // function and cannot be used in a constructor.
    if (!m_service->start()) ADD_FAILURE() << "the stand-in service did not start";
}

app::AppConfig Service::app_config() const { return app_config_for(m_service->origin()); }

// Replaces both ways out to the desktop with ones that note the request and report success, so
// nothing is really opened. The hooks hold a pointer to this object, which must therefore outlive
// the run.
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

// A copy made under the lock, since the program may add an address while the driver is reading.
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
    // The test's changes must come before create(), which takes the configuration over.
    if (adjust) adjust(shell_config);
    auto created = shell::gtk::GtkShell::create(std::move(shell_config));
    if (!created) {
        ADD_FAILURE() << created.error().message;
        return -1;
    }
    shell::gtk::GtkShell& shell = **created;
    std::atomic<bool> ended{false};
    // program::run keeps the calling thread until the program ends, so the driver gets a thread of
    // its own, where its waits and sleeps do not hold up the windows.
    std::thread driving([&] {
        // The driver starts once start-up has opened the window the saved sign-in leads to, and a
        // sign-in window has shown itself (it would take the focus from a window the driver opens),
        // unless the run ends first.
        const auto started = [&] {
            const auto desktop = shell.state<app::Desktop>();
            // Until the saved session has been checked, it is not settled which window start-up
            // leads to.
            if (desktop == nullptr || desktop->session_check_pending) return false;
            if (shell.window(app::main_label)) return true;
            const auto login = shell.window(app::sign_in_label);
            return login && login->is_visible().value_or(false);
        };
        // Watching `ended` as well lets a run that fails at once finish without sitting out the 60
        // seconds.
        wait_until([&] { return ended || started(); }, 60s);
        TestShell test_shell(shell);
        if (!ended && shell.state<app::Desktop>() != nullptr) {
            driven = true;
            driver(test_shell);
        }
        // Reached on every path: a fatal assertion only returns from the driver, and program::run
        // must still be told to stop.
        shell.quit();
    });
    const int code = program::run(shell, config);
    // The flag is set before the join so that a thread still waiting for start-up gives up. The
    // join must come before the return: the thread uses the shell and this function's locals, and
    // the caller reads `driven` next.
    ended = true;
    driving.join();
    return code;
}

}  // namespace

// A driver that never ran would leave its checks unmade and the test green, so that counts as a
// failure whatever the exit code.
int run_program(const app::AppConfig& config, Driver driver, const Adjust& adjust) {
    bool driven = false;
    const int code = run_until_driven(config, driver, adjust, driven);
    if (!driven) ADD_FAILURE() << "the program did not start (exit code " << code << ")";
    return code;
}

// The reverse of run_program: here a driver that gets its turn is the failure. The exit code goes
// back to the caller to judge.
int run_failing_start(const app::AppConfig& config) {
    bool driven = false;
    const int code = run_until_driven(
        config, [](TestShell&) {}, {}, driven);
    if (driven) ADD_FAILURE() << "start-up completed";
    return code;
}

// Any query would do; the answer that counts is the ShellClosed error. Another error does not mean
// that the program has ended.
bool program_ended(shell::Shell& shell) {
    const auto screens = shell.screens();
    return !screens && screens.error().code == Error::Code::ShellClosed;
}

void close_as_the_user_does(TestShell& shell, const shell::Window& window) {
    ASSERT_TRUE(window.close());
    EXPECT_TRUE(wait_until([&] { return program_ended(shell); })) << "the program ends with its last window";
}

// The condition is checked before the clock, so it is tried at least once even with a timeout of
// zero, and a last time after the final sleep. It runs on the calling thread, and a slow condition
// can stretch the wait past the timeout.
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
    // Each try overwrites `found`, so after a timeout it is empty and not a leftover from before.
    wait_until([&] { return (found = shell.window(label)).has_value(); }, timeout);
    return found;
}

bool wait_visible(TestShell& shell, const shell::Window& window, std::chrono::milliseconds timeout) {
    return wait_until(
        [&] {
            // A failed inspection counts as "not yet", so a window that goes away during the wait
            // ends in a timeout.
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

// The address can change before the page has finished, so both must hold in the same try. On
// failure the window's real address goes into the message.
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

// An error from opening is recorded here, but a window that never appears or never finishes
// loading gives an empty result without a failure, so callers have to check it.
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

// The result is JSON text: true comes back as true without quotes, the string abc as "abc" with
// them. Callers therefore compare with dumped JSON or parse it. A script that fails is recorded
// and gives an empty string, which is not valid JSON.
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
    // The name goes in before the pointers are taken, since inserting moves the strings they would
    // point into. The null pointer at the end marks the end of the list for posix_spawnp.
    args.insert(args.begin(), "xdotool");
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    // Success means a normal end with code 0; a program killed by a signal counts as failed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

// Runs a single test in a fresh copy of this binary and waits for it, so the caller's folder and
// service stay up while the child uses them. The extra variables are added behind the inherited
// ones and do not replace them, so their names must not be set already.
bool run_in_new_process(const std::string& test_name, const std::vector<std::pair<std::string, std::string>>& env) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
    for (const auto& [name, value] : env) environment.push_back(name + "=" + value);
    // The pointers are taken once all strings are in place; a later push_back could move them.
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

// Keys go to whichever window has the focus, so the caller has to see to that first. The 15
// milliseconds between keys give the page time to keep up.
bool type_text(const std::string& text) { return run_xdotool({"type", "--delay", "15", text}); }
bool press_key(const std::string& key) { return run_xdotool({"key", key}); }
bool xdotool(std::vector<std::string> args) { return run_xdotool(std::move(args)); }
// A real pointer click: the page scrolls the element into view and returns its centre, the shell
// turns that into a point on the screen, and xdotool goes there. A box at left 100 and 51 wide has
// its centre at 125.5, rounded to 126. Dumping the selector as JSON escapes its quotes for the
// script.
bool click(TestShell& shell, const shell::Window& window, const std::string& selector, int button) {
    using nlohmann::json;
    // The last argument, false, turns off parse exceptions. The empty string of a failed script
    // and the null of a missing element both end in the array check below.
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

// Reads one /proc entry. A process that is already gone gives an empty text, which has no
// parentheses and so no result.
std::optional<ProcessInfo> process_info(int pid) {
    std::string stat;
    try {
        stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    } catch (const std::ios_base::failure&) {
        return std::nullopt;  // the process ended while its entry was read (the read fails with ESRCH)
    }
    // "pid (name) state ppid ..."; the name may itself hold spaces and parentheses.
    const auto open = stat.find('(');
    // The last closing parenthesis ends the name. In "12 (a) b) S 7" the name is "a) b"; the first
    // one would cut it to "a" and shift all the fields after it.
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    ProcessInfo info;
    info.pid = pid;
    info.name = stat.substr(open + 1, close - open - 1);
    // Two characters on from the parenthesis the state begins, which is field 3. So rest[0] is
    // field 3 and rest[n] is field n + 3: the parent is rest[1], the start time rest[19], and at
    // least 20 entries are needed.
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
        // The kernel cuts this name to 15 characters, so the 16 of WebKitWebProcess arrive without
        // the final s. The full name would never match.
        if (!info || info->name.rfind("WebKitWebProces", 0) != 0) continue;
        // Ours when this process is among its ancestors (the sandbox launcher comes in between).
        for (auto up = process_info(info->parent); up; up = process_info(up->parent)) {
            if (up->pid == self) {
                found.push_back(*info);
                break;
            }
            // Process 1 has no parent worth asking about, so the climb ends there without a match.
            if (up->pid <= 1) break;
        }
    }
    // Oldest first, by start time. The directory's order promises nothing, and process numbers may
    // be used again after they wrap.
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

// ---- the sign-in page -------------------------------------------------------------------------

using nlohmann::json;

// A hidden element gives "<hidden>", which tells it apart from a visible one with no text. The
// parse takes the JSON quotes off.
std::string text_of(TestShell& shell, const shell::Window& window, const std::string& id) {
    return json::parse(
               script(shell, window,
                      "const e = document.getElementById('" + id + "'); return e.hidden ? '<hidden>' : e.textContent;"))
        .get<std::string>();
}

// Two steps: the window must have the keyboard, then the field within the page. Focusing the
// element alone would not bring xdotool's keys to it.
void focus_field(TestShell& shell, const shell::Window& window, const std::string& id) {
    const bool focused = wait_until(
        [&] {
            if (script(shell, window, "return document.hasFocus();") == "true") return true;
            (void)window.focus();
            if (const auto info = shell.inspect(window.id())) (void)activate_window(info->title);
            return false;
        },
        10s);
    EXPECT_TRUE(focused) << "the window never got the keyboard focus";
    script(shell, window, "document.getElementById('" + id + "').focus(); return true;");
}

// On a loaded virtual display keystrokes now and then do not reach the page as typed; the field is
// then emptied and typed into again, and the test fails only when the field never holds the text.
bool type_into(TestShell& shell, const shell::Window& window, const std::string& id, const std::string& text) {
    const std::string value = "return document.getElementById('" + id + "').value;";
    // The field's value once it has stopped changing: keystrokes still on their way arrive first,
    // and none is left to land in the field after it was checked (or emptied for another try).
    const auto settled_value = [&] {
        std::string last = script(shell, window, value);
        // Five equal readings in a row, 100 milliseconds apart, mean half a second of quiet. Any
        // change sets the count back to 0.
        for (int unchanged = 0; unchanged < 5;) {
            std::this_thread::sleep_for(100ms);
            const std::string now = script(shell, window, value);
            unchanged = now == last ? unchanged + 1 : 0;
            last = now;
        }
        return last;
    };
    for (int attempt = 0; attempt < 3; ++attempt) {
        focus_field(shell, window, id);
        script(shell, window, "document.getElementById('" + id + "').value = ''; return true;");
        // If xdotool itself fails, another try would not help, so the loop ends at once.
        if (!type_text(text)) break;
        wait_until([&] { return script(shell, window, value) == json(text).dump(); }, 5s);
        // The wait above can end the moment the text fits, while a stray key is still on its way.
        // The quiet value decides. Both sides are JSON text, quotes included.
        if (settled_value() == json(text).dump()) return true;
    }
    // The message gives just the length of what the field holds, since sign_in_with types
    // passwords through here too.
    ADD_FAILURE() << "the field " << id << " never held the typed text (it holds "
                  << json::parse(script(shell, window, value)).get<std::string>().size() << " characters)";
    return false;
}

// Clicks from within the page, so neither the pointer nor the focus matters. It is for buttons
// that leave the page in place; click_and_leave is for the others.
void press_button(TestShell& shell, const shell::Window& window, const std::string& id) {
    script(shell, window, "document.getElementById('" + id + "').click(); return true;");
}

// The timer lets the script return its answer before the click runs. A click that closes or leaves
// the page at once could take the answer with it and look like a failed script.
void click_and_leave(TestShell& shell, const shell::Window& window, const std::string& id) {
    script(shell, window, "setTimeout(() => document.getElementById('" + id + "').click()); return true;");
}

void sign_in_with(TestShell& shell, const shell::Window& login, const std::string& email, const std::string& password) {
    ASSERT_TRUE(type_into(shell, login, "email", email));
    ASSERT_TRUE(type_into(shell, login, "password", password));
    // The page has taken the form once it is sending it, has left it, or shows why not; a window
    // already gone took it too. An Enter lost on the way is pressed again.
    const auto taken = [&] {
        // Calls run_script directly because script() would record a failure when the window is
        // gone, and here that means success.
        const auto state = shell.run_script(login.id(), R"(
            return document.getElementById('signin-submit').disabled || document.getElementById('signin').hidden ||
                   !document.getElementById('signin-error').hidden;)");
        return !state || *state == "true";
    };
    for (int attempt = 0; attempt < 3; ++attempt) {
        ASSERT_TRUE(press_key("Return"));
        if (wait_until(taken, 3s)) return;
        // The focus may have gone elsewhere, so it returns to the password field before Enter is
        // pressed again.
        focus_field(shell, login, "password");
    }
    ADD_FAILURE() << "the sign-in form was never sent";
}

// Settled means all at once: the exact address, visible, loaded, and the sign-in window gone. On
// failure the message lists the service's requests and the state of the sign-in page, to show how
// far the sign-in came.
std::optional<shell::Window> main_window_at(TestShell& shell, Service& service, const std::string& path) {
    auto main = wait_for_window(shell, "main");
    const std::string expected = service->origin() + path;
    if (!main || !wait_until([&] {
            const auto url = main->url();
            const auto info = shell.inspect(main->id());
            return url && url->str() == expected && info && info->visible && !info->loading && !shell.window("login");
        })) {
        const auto login = shell.window("login");
        std::string calls;
        for (const auto& request : service->requests()) calls += " " + request.method + " " + request.path;
        ADD_FAILURE() << "the main window did not settle on " << expected << "; requests:" << calls
                      << "; main window at " << (main && main->url() ? main->url()->str() : "-")
                      << "; sign-in page state "
                      << (login ? script(shell, *login, R"(return ['signin-error', 'mfa-error', 'code'].map(
                             id => document.getElementById(id).value ?? document.getElementById(id).textContent);)")
                                : "-");
        return std::nullopt;
    }
    return main;
}

std::string start_path_of(const devservice::DemoAccount& account) { return "/orgs/" + std::string(account.org_id); }

// Skips the form and calls the program's login_submit from the page, for tests in which signing in
// is just the way to the main window. Dumping the email and password as JSON escapes any quotes in
// them. The account's start path is where the main window must end up.
std::optional<shell::Window> sign_in(TestShell& shell, Service& service, const devservice::DemoAccount& account) {
    const auto login = wait_sign_in_page(shell);
    if (!login) {
        ADD_FAILURE() << "no sign-in page";
        return std::nullopt;
    }
    // The call is made after the script has answered: the sign-in closes the window it runs in.
    script(shell, *login,
           "setTimeout(() => window.__KARVO_INTERNALS__.invoke('login_submit', {email: " +
               json(std::string(account.email)).dump() + ", password: " + json(std::string(account.password)).dump() +
               "})); return true;");
    return main_window_at(shell, service, start_path_of(account));
}

// ---- the fixtures -------------------------------------------------------------------------------

namespace {

// How a first run hands over to its second start: environment variables of the new process.
constexpr const char* sandbox_variable = "KARVO_E2E_SANDBOX";
constexpr const char* service_variable = "KARVO_E2E_SERVICE";
constexpr const char* start_path_variable = "KARVO_E2E_START_PATH";
constexpr const char* bounds_variable = "KARVO_E2E_BOUNDS";

// Numbers lose their fraction and a missing position becomes 0: no x or y, 800.5 by 600 and not
// maximized gives "0 0 800 600 0". bounds_from reads the five values back in this order, so the
// two must change together.
std::string bounds_text(const app::WindowBounds& bounds) {
    return std::to_string(int(bounds.x.value_or(0))) + " " + std::to_string(int(bounds.y.value_or(0))) + " " +
           std::to_string(int(bounds.width)) + " " + std::to_string(int(bounds.height)) + " " +
           (bounds.maximized ? "1" : "0");
}

std::optional<app::WindowBounds> bounds_from(const char* text) {
    // No variable means that nothing was handed over, which is no error. A text without all five
    // values is recorded as a failure.
    if (text == nullptr) return std::nullopt;
    double x = 0, y = 0, width = 0, height = 0;
    int maximized = 0;
    if (std::sscanf(text, "%lf %lf %lf %lf %d", &x, &y, &width, &height, &maximized) != 5) {
        ADD_FAILURE() << "a placement that does not read: " << text;
        return std::nullopt;
    }
    return app::WindowBounds{x, y, width, height, maximized != 0};
}

}  // namespace

// The program is pointed at the fixture's current service, so a run after start_afresh meets the
// new one.
int ProgramTest::run(Driver driver, const Adjust& adjust) {
    return run_program(service.app_config(), std::move(driver), adjust);
}

// The new sandbox is in force before the new service starts, and the old folder is removed with
// whatever the earlier runs saved in it.
void ProgramTest::start_afresh(devservice::StandInService::Options options) {
    sandbox = Sandbox();
    service = Service(std::move(options));
}

// The new process enters this sandbox and talks to this service, both of which stay in place
// because the call waits for it to end. An empty path or missing bounds are left out, so
// SecondStart keeps its defaults for them.
bool ProgramTest::start_again(const std::string& second_start, const HandOver& handed) const {
    std::vector<std::pair<std::string, std::string>> env = {{sandbox_variable, sandbox.root().string()},
                                                            {service_variable, service->origin()}};
    if (!handed.start_path.empty()) env.emplace_back(start_path_variable, handed.start_path);
    if (handed.bounds) env.emplace_back(bounds_variable, bounds_text(*handed.bounds));
    return run_in_new_process(second_start, env);
}

void SecondStart::SetUp() {
    const char* root = std::getenv(sandbox_variable);
    // The test binary also lists these tests in an ordinary run, where no first run has set the
    // variable; there they are skipped and do not fail.
    if (root == nullptr) GTEST_SKIP() << "runs as the second start of another test";
    // Entered before any run, so the program finds the settings and web data the first run left
    // behind.
    m_sandbox.emplace(std::filesystem::path(root));
    const char* service = std::getenv(service_variable);
    ASSERT_NE(service, nullptr) << "a second start without the first run's service";
    origin = service;
    if (const char* path = std::getenv(start_path_variable)) handed.start_path = path;
    handed.bounds = bounds_from(std::getenv(bounds_variable));
}

int SecondStart::run(Driver driver, const Adjust& adjust) {
    // The service lives in the first process. This one knows it by its origin alone and starts
    // none of its own.
    return run_program(app_config_for(origin), std::move(driver), adjust);
}

}  // namespace karvo::e2e
