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
//   karvo-bench-app --service ORIGIN --ca FILE --page URL
//       The start with a saved sign-in: the program runs against the service at ORIGIN, trusting
//       the development CA in FILE for its host, and is expected to open the main window on URL.
//
//   karvo-bench-app --service ORIGIN --ca FILE --page URL --sign-in EMAIL PASSWORD
//       Makes a saved sign-in: signs in through the sign-in page's command bridge as the page
//       does, reports when the main window shows URL, then closes it, so that the program ends
//       as a user ends it and keeps the sign-in for its next start.

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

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
    std::string service;  // empty: the start without a saved sign-in
    std::string ca_file;
    std::string page;
    std::optional<std::pair<std::string, std::string>> sign_in;  // email, password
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

void drive(TestShell shell, const Arguments& arguments) {
    if (arguments.service.empty()) {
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
    if (arguments.sign_in) (void)main->close();  // the last window: the program keeps the sign-in and ends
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
    std::fprintf(stderr, "usage: karvo-bench-app [--service ORIGIN --ca FILE --page URL [--sign-in EMAIL PASSWORD]]\n");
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
        } else if (arg == "--sign-in" && i + 2 < argc) {
            arguments.sign_in.emplace(argv[i + 1], argv[i + 2]);
            i += 2;
        } else {
            return usage();
        }
    }
    const bool saved = !arguments.service.empty();
    if (saved != !arguments.page.empty() || saved != !arguments.ca_file.empty() || (arguments.sign_in && !saved))
        return usage();

    app::AppConfig app;
    app.server = "https://localhost:9";
    if (saved) {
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
