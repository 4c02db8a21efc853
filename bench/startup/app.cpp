// The program's start, assembled exactly as main.cpp does it, with a driver thread that writes
// "loaded <CLOCK_MONOTONIC ns>" to stdout the first moment the sign-in window is shown with its
// built-in page fully loaded. The process then keeps running until it is killed, so that its
// memory can be read in the state a user sees.
//
// The service address is an https origin nobody listens on, so the run never depends on a network:
// with no saved cookies the start-up check shows the sign-in window without asking the service,
// and what the sign-in page itself asks of the service fails at once (connection refused), as it
// would offline.

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/windows.hpp"
#include "program.hpp"
#include "test_shell.hpp"

namespace {

using namespace std::chrono_literals;
using karvo::test::TestShell;

constexpr auto poll_interval = 2ms;
constexpr std::string_view login_page = "app://localhost/login.html";

long long monotonic_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

// True once there is nothing left to watch: the window was closed or the application has ended.
bool ended(const karvo::Error& error) {
    return error.code == karvo::Error::Code::ShellClosed || error.code == karvo::Error::Code::WindowNotFound;
}

void watch_sign_in(TestShell shell) {
    // The window is created by the start-up hook on the UI thread; until then there is nothing to ask.
    std::optional<karvo::shell::Window> window;
    while (!(window = shell.window(karvo::app::sign_in_label))) std::this_thread::sleep_for(poll_interval);
    for (;;) {
        const auto info = shell.inspect(window->id());
        if (!info && ended(info.error())) return;
        if (info && info->visible && !info->loading) {
            // Asked only now: every question is a round trip through the busy UI thread.
            const auto url = shell->url(window->id());
            if (!url && ended(url.error())) return;
            if (url && url->str() == login_page) {
                std::printf("loaded %lld\n", monotonic_ns());
                std::fflush(stdout);
                return;
            }
        }
        std::this_thread::sleep_for(poll_interval);
    }
}

}  // namespace

int main() {
    using namespace karvo;
    const app::AppConfig app{"https://localhost:9", ""};
    auto shell = shell::gtk::GtkShell::create(program::shell_config(app));
    if (!shell) {
        std::fprintf(stderr, "karvo-bench-app: %s\n", shell.error().message.c_str());
        return 101;
    }
    std::thread driver([&] { watch_sign_in(TestShell(**shell)); });
    // The driver stops on its own once it has reported or the application has ended; nothing
    // else ends the run but a signal.
    driver.detach();
    const int code = program::run(**shell, app);
    std::fflush(nullptr);
    std::_Exit(code);
}
