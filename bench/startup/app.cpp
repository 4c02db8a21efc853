// The program's start, assembled exactly as main.cpp does it, with a driver thread that writes
// "loaded <CLOCK_MONOTONIC ns>" to stdout the first moment the window the start ends in is shown
// with its page fully loaded. Besides, every trace mark the program makes is written as
// "mark <step> <CLOCK_MONOTONIC ns>", and "mark main" as the first thing main() does. The process
// then keeps running until it is killed, so that its memory can be read in the state a user sees.
//
//   karvo-bench-app
//       The start without a saved sign-in: the sign-in window. The service address is an https
//       origin nobody listens on, so the run never depends on a network: with no saved cookies the
//       start-up check shows the sign-in window without asking the service, and what the sign-in
//       page itself asks of the service fails at once (connection refused), as it would offline.
//
//   karvo-bench-app --service ORIGIN --ca FILE
//       The start without a saved sign-in, the service reachable: the sign-in window, whose page
//       asks the service at ORIGIN for its sign-in configuration as it loads, trusting the
//       development CA in FILE for its host.
//
//   karvo-bench-app --service ORIGIN --ca FILE --page URL
//       The start with a saved sign-in: the program runs against the service at ORIGIN, trusting
//       the development CA in FILE for its host, and is expected to open the main window on URL.
//
//   karvo-bench-app --service ORIGIN --ca FILE --page URL --sign-in EMAIL PASSWORD
//       Makes a saved sign-in: signs in through the sign-in page's command bridge as the page
//       does, reports when the main window shows URL, then closes it, so that the program ends
//       as a user ends it and keeps the sign-in for its next start.
//
//   karvo-bench-app --service ORIGIN --ca FILE --page URL --day NAVIGATIONS POPUPS DOWNLOADS TOOLS
//       A day of use on a saved sign-in: once the main window shows URL, the driver goes through
//       the service's pages (links, history, reloads, the program's own navigations), opens and
//       closes pop-ups, downloads a file, and opens the find bar and zooms, in ten rounds.
//       After the first round (the warm-up) and after the last it lets the program settle and
//       writes what it holds: "day <checkpoint> pss=<MiB> private=<MiB> fds=<n> threads=<n> web=<MiB>
//       web_processes=<n> views=<n>" (the program's own process, then its helper processes, then
//       the pop-ups' web views not yet finalised), "day-failed <step>" for each step that did not
//       finish, and "day-failures <n>" at the end; then it closes the window.
//       Find and zoom are typed with xdotool into the window the window manager has activated.

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/windows.hpp"
#include "base/trace.hpp"
#include "program.hpp"
#include "test_shell.hpp"

namespace {

using namespace std::chrono_literals;
using karvo::test::TestShell;

constexpr auto poll_interval = 2ms;
constexpr std::string_view login_page = "app://localhost/login.html";

struct Arguments {
    std::string service;  // empty: the start without a saved sign-in, nobody listening
    std::string ca_file;
    std::string page;  // empty: the start without a saved sign-in
    std::optional<std::pair<std::string, std::string>> sign_in;  // email, password
    // A day of use: how many of each, over the whole day; nothing when it is not a day.
    struct Day {
        int navigations = 0, popups = 0, downloads = 0, tools = 0;
    };
    std::optional<Day> day;
};

long long monotonic_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

void print_mark(std::string_view step, long long ns) {
    std::printf("mark %.*s %lld\n", static_cast<int>(step.size()), step.data(), ns);
    std::fflush(stdout);
}

// True once there is nothing left to watch: the window was closed or the application has ended.
bool ended(const karvo::Error& error) {
    return error.code == karvo::Error::Code::ShellClosed || error.code == karvo::Error::Code::WindowNotFound;
}

// The window with the label once it shows `page` fully loaded; nothing when the window closes or
// the application ends first.
std::optional<karvo::shell::Window> wait_shown(TestShell& shell, std::string_view label, std::string_view page) {
    // The window is created by the program on the UI thread; until then there is nothing to ask.
    std::optional<karvo::shell::Window> window;
    while (!(window = shell.window(label))) std::this_thread::sleep_for(poll_interval);
    for (;;) {
        const auto info = shell.inspect(window->id());
        if (!info && ended(info.error())) return std::nullopt;
        if (info && info->visible && !info->loading) {
            // Asked only now: every question is a round trip through the busy UI thread.
            const auto url = window->url();
            if (!url && ended(url.error())) return std::nullopt;
            if (url && url->str() == page) return window;
        }
        std::this_thread::sleep_for(poll_interval);
    }
}

void report_loaded() {
    std::printf("loaded %lld\n", monotonic_ns());
    std::fflush(stdout);
}

// ---- a day of use ---------------------------------------------------------------------------

namespace fs = std::filesystem;
constexpr int day_rounds = 10;
constexpr auto step_timeout = 30s;
constexpr auto settle_time = 5s;

bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds timeout = step_timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::string read_text(const fs::path& path) {
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A field of the process's smaps_rollup ("Pss", "Private_Dirty"), in MiB.
double rollup_mib(const fs::path& proc, const std::string& field) {
    std::ifstream rollup(proc / "smaps_rollup");
    const std::string format = field + ": %ld kB";
    std::string line;
    while (std::getline(rollup, line)) {
        long kib = 0;
        if (std::sscanf(line.c_str(), format.c_str(), &kib) == 1) return kib / 1024.0;
    }
    return 0;
}
double pss_mib(const fs::path& proc) { return rollup_mib(proc, "Pss"); }

int entries(const fs::path& folder) {
    int count = 0;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) ++count;
    return count;
}

// Every process below this one (the engine's web and network processes), from each thread's
// list of children.
std::vector<int> descendants() {
    std::vector<int> found{::getpid()};
    for (std::size_t i = 0; i < found.size(); ++i) {
        const fs::path tasks = fs::path("/proc") / std::to_string(found[i]) / "task";
        std::error_code error;
        for (fs::directory_iterator it(tasks, error), end; !error && it != end; it.increment(error)) {
            std::istringstream children(read_text(it->path() / "children"));
            for (int child; children >> child;) found.push_back(child);
        }
    }
    found.erase(found.begin());
    return found;
}

struct Lived {
    std::vector<std::shared_ptr<std::atomic<bool>>> popup_views;  // each true once finalised
    int next_popup = 1;
    int failures = 0;
};

void report_figures(const char* checkpoint, const Lived& lived) {
    double web = 0;
    const auto helpers = descendants();
    for (const int pid : helpers) web += pss_mib(fs::path("/proc") / std::to_string(pid));
    int views = 0;
    for (const auto& finalised : lived.popup_views) views += finalised->load() ? 0 : 1;
    std::printf("day %s pss=%.2f private=%.2f fds=%d threads=%d web=%.2f web_processes=%zu views=%d\n", checkpoint,
                pss_mib("/proc/self"), rollup_mib("/proc/self", "Private_Dirty"), entries("/proc/self/fd"),
                entries("/proc/self/task"), web, helpers.size(), views);
    std::fflush(stdout);
}

// Runs a script in the window; false when it did not answer.
bool run(TestShell& shell, const karvo::shell::Window& window, const std::string& body) {
    return bool(shell.run_script(window.id(), body));
}

// The window's page is at `address`, loaded, and is not the document a step marked before.
bool settled(TestShell& shell, const karvo::shell::Window& window, const std::string& address, int mark) {
    return wait_for([&] {
        const auto info = shell.inspect(window.id());
        if (!info || info->loading) return false;
        const auto url = window.url();
        if (!url || url->str() != address) return false;
        const auto marked = shell.run_script(window.id(), "return window.__dayStep ?? null;");
        return marked && *marked != std::to_string(mark);
    });
}

void count(Lived& lived, bool done, const char* what) {
    if (done) return;
    ++lived.failures;
    std::printf("day-failed %s\n", what);
    std::fflush(stdout);
}

// One navigation of the cycle through the service's pages; the cycle starts and ends on the
// organisation's page.
bool navigate(TestShell& shell, const karvo::shell::Window& main, const std::string& org, const std::string& origin,
              int step) {
    run(shell, main, "window.__dayStep = " + std::to_string(step) + "; return true;");
    const auto click = [&](const char* id) {
        run(shell, main, std::string("setTimeout(() => document.getElementById('") + id + "').click()); return true;");
    };
    const auto back = [&] { run(shell, main, "setTimeout(() => history.back()); return true;"); };
    std::string expected = org;
    switch (step % 8) {
        case 0:
            click("link-projects");
            expected = org + "/projects";
            break;
        case 1: click("link-home"); break;
        case 2:
            click("link-notes");
            expected = origin + "/notes";
            break;
        case 3:
            (void)main.reload();
            expected = origin + "/notes";
            break;
        case 4: back(); break;
        case 5:
            click("link-downloads");
            expected = origin + "/downloads";
            break;
        case 6: back(); break;
        default: (void)main.navigate(*karvo::Url::parse(org)); break;
    }
    return settled(shell, main, expected, step);
}

// A pop-up opened from the organisation's page by its button and closed again by the program,
// as the user's close; its web view is watched until it is finalised.
bool popup(TestShell& shell, const karvo::shell::Window& main, Lived& lived) {
    run(shell, main, "setTimeout(() => document.getElementById('open-popup').click()); return true;");
    std::optional<karvo::shell::Window> opened;
    const bool found = wait_for([&] {
        for (int n = lived.next_popup; n < lived.next_popup + 5 && !opened; ++n) {
            if ((opened = shell.window("app-" + std::to_string(n)))) lived.next_popup = n + 1;
        }
        return opened.has_value();
    });
    if (!found) return false;
    const bool loaded = wait_for([&] {
        const auto info = shell.inspect(opened->id());
        return info && info->visible && !info->loading;
    });
    if (const auto finalised = shell.watch_finalised(opened->id())) lived.popup_views.push_back(*finalised);
    (void)opened->close();
    const bool closed = wait_for([&] { return !shell.window(opened->label()); });
    return loaded && closed;
}

// The downloaded copies of the notes so far, wherever the download folder is.
int downloaded_notes() {
    int found = 0;
    std::error_code error;
    const char* home = std::getenv("HOME");
    if (home == nullptr) return 0;
    for (fs::recursive_directory_iterator it(home, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with("notes") && name.ends_with(".txt")) ++found;
    }
    return found;
}

bool xdotool(const std::string& arguments) {
    return std::system(("xdotool " + arguments + " >/dev/null 2>&1").c_str()) == 0;
}

// A real click on the middle of the page's element with this id: a download is saved only when
// the user asked for it.
bool click_as_the_user(TestShell& shell, const karvo::shell::Window& window, const std::string& id) {
    const auto centre = shell.run_script(window.id(), "const box = document.getElementById('" + id +
                                                          "').getBoundingClientRect();"
                                                          "return [Math.round(box.left + box.width / 2), "
                                                          "Math.round(box.top + box.height / 2)];");
    if (!centre) return false;
    const auto xy = nlohmann::json::parse(*centre, nullptr, false);
    if (!xy.is_array() || xy.size() != 2) return false;
    const auto point = shell.screen_point(window.id(), xy[0].get<int>(), xy[1].get<int>());
    if (!point) return false;
    // A synchronous move waits forever when the pointer is there already: it leaves from the corner.
    return xdotool("mousemove 0 0 mousemove --sync " + std::to_string(point->first) + " " +
                   std::to_string(point->second) + " click 1");
}

bool download(TestShell& shell, const karvo::shell::Window& main) {
    const int before = downloaded_notes();
    click_as_the_user(shell, main, "notes");
    return wait_for([&] { return downloaded_notes() > before; });
}

// The find bar opened on a word of the notes and closed again, and the page zoomed in and back,
// typed as a user types into the activated window.
bool find_and_zoom(TestShell& shell, const karvo::shell::Window& main) {
    const auto title = shell.inspect(main.id());
    if (!title) return false;
    xdotool("search --onlyvisible --name '^" + title->title + "$' windowactivate --sync");
    xdotool("key --clearmodifiers ctrl+f");
    xdotool("type --delay 20 budget");
    const bool found = wait_for(
        [&] {
            const auto info = shell.inspect(main.id());
            return info && !info->find_status.empty();
        },
        10s);
    xdotool("key --clearmodifiers Escape");
    xdotool("key --clearmodifiers ctrl+plus");
    const bool zoomed = wait_for(
        [&] {
            const auto info = shell.inspect(main.id());
            return info && info->zoom > 1.0;
        },
        10s);
    xdotool("key --clearmodifiers ctrl+0");
    const bool back = wait_for(
        [&] {
            const auto info = shell.inspect(main.id());
            return info && info->zoom == 1.0;
        },
        10s);
    return found && zoomed && back;
}

void live_a_day(TestShell& shell, const karvo::shell::Window& main, const Arguments& arguments) {
    const Arguments::Day& day = *arguments.day;
    const std::string& org = arguments.page;
    const std::string& origin = arguments.service;
    const karvo::Url org_url = *karvo::Url::parse(org);
    Lived lived;
    int step = 0;
    for (int round = 0; round < day_rounds; ++round) {
        // Each kind of use spread over the rounds, the remainder over the first ones: the warm-up
        // round has some of each.
        const auto share = [&](int total) { return total / day_rounds + (round < total % day_rounds ? 1 : 0); };
        for (int i = share(day.navigations); i > 0; --i)
            count(lived, navigate(shell, main, org, origin, step++), "navigation");
        if (step % 8 != 0) {
            (void)main.navigate(org_url);
            count(lived, settled(shell, main, org, -1), "back to the start page");
            step += 8 - step % 8;
        }
        for (int i = share(day.popups); i > 0; --i) count(lived, popup(shell, main, lived), "pop-up");
        if (const int downloads = share(day.downloads); downloads > 0) {
            (void)main.navigate(*karvo::Url::parse(origin + "/downloads"));
            count(lived, settled(shell, main, origin + "/downloads", -1), "to the downloads page");
            for (int i = downloads; i > 0; --i) count(lived, download(shell, main), "download");
        }
        if (const int tools = share(day.tools); tools > 0) {
            (void)main.navigate(*karvo::Url::parse(origin + "/notes"));
            count(lived, settled(shell, main, origin + "/notes", -1), "to the notes");
            for (int i = tools; i > 0; --i) count(lived, find_and_zoom(shell, main), "find and zoom");
        }
        (void)main.navigate(org_url);
        count(lived, settled(shell, main, org, -1), "back to the start page");
        if (round == 0 || round == day_rounds - 1) {
            std::this_thread::sleep_for(settle_time);
            report_figures(round == 0 ? "warm-up" : "end", lived);
        }
    }
    std::printf("day-failures %d\n", lived.failures);
    std::fflush(stdout);
}

void drive(TestShell shell, const Arguments& arguments) {
    if (arguments.page.empty()) {
        if (wait_shown(shell, karvo::app::sign_in_label, login_page)) report_loaded();
        return;
    }
    if (arguments.sign_in) {
        const auto login = wait_shown(shell, karvo::app::sign_in_label, login_page);
        if (!login) return;
        // Called after the script has answered: signing in closes the window the script runs in.
        const auto& [email, password] = *arguments.sign_in;
        const std::string fields = nlohmann::json{{"email", email}, {"password", password}}.dump();
        if (!shell.run_script(login->id(), "setTimeout(() => window.__KARVO_INTERNALS__.invoke('login_submit', " +
                                               fields + ")); return true;")) {
            std::fprintf(stderr, "karvo-bench-app: the sign-in page did not take the sign-in\n");
            return;
        }
    }
    const auto main = wait_shown(shell, karvo::app::main_label, arguments.page);
    if (!main) return;
    report_loaded();
    if (arguments.day) live_a_day(shell, *main, arguments);
    // The last window: the program keeps the sign-in and ends.
    if (arguments.sign_in || arguments.day) (void)main->close();
}

std::optional<std::string> read_file(const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return std::nullopt;
    std::string text;
    char buffer[4096];
    for (std::size_t count; (count = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, count);
    std::fclose(file);
    return text;
}

int usage() {
    std::fprintf(stderr,
                 "usage: karvo-bench-app [--service ORIGIN --ca FILE [--page URL\n"
                 "                       [--sign-in EMAIL PASSWORD | --day NAVIGATIONS POPUPS DOWNLOADS TOOLS]]]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    karvo::trace::set_sink(&print_mark);
    karvo::trace::mark("main");
    using namespace karvo;

    Arguments arguments;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--service" && i + 1 < argc) {
            arguments.service = argv[++i];
        } else if (arg == "--ca" && i + 1 < argc) {
            arguments.ca_file = argv[++i];
        } else if (arg == "--page" && i + 1 < argc) {
            arguments.page = argv[++i];
        } else if (arg == "--day" && i + 4 < argc) {
            arguments.day = Arguments::Day{std::atoi(argv[i + 1]), std::atoi(argv[i + 2]), std::atoi(argv[i + 3]),
                                           std::atoi(argv[i + 4])};
            i += 4;
        } else if (arg == "--sign-in" && i + 2 < argc) {
            arguments.sign_in.emplace(argv[i + 1], argv[i + 2]);
            i += 2;
        } else {
            return usage();
        }
    }
    const bool served = !arguments.service.empty();
    const bool saved = !arguments.page.empty();
    if ((saved && !served) || served != !arguments.ca_file.empty() || (arguments.sign_in && !saved) ||
        (arguments.day && (!saved || arguments.sign_in)))
        return usage();

    app::AppConfig app;
    app.server = "https://localhost:9";
    if (served) {
        const auto ca = read_file(arguments.ca_file.c_str());
        if (!ca) {
            std::fprintf(stderr, "karvo-bench-app: cannot read %s\n", arguments.ca_file.c_str());
            return 2;
        }
        app.server = arguments.service;
        app.dev_ca_pem = *ca;
    }
    auto shell = shell::gtk::GtkShell::create(program::shell_config(app));
    if (!shell) {
        std::fprintf(stderr, "karvo-bench-app: %s\n", shell.error().message.c_str());
        return 101;
    }
    std::thread driver([&shell, arguments] { drive(TestShell(**shell), arguments); });
    // The driver stops on its own once it has reported or the application has ended; nothing
    // else ends the run but a signal (or, when it signs in, the program closing its last window).
    driver.detach();
    const int code = program::run(**shell, app);
    std::fflush(nullptr);
    std::_Exit(code);
}
