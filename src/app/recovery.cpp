/*
 * Answers the end of a window's web process with a reload, the stopped page or nothing. The choice
 * is a pure function of the window's kind, the times and the page it was on; recover_window
 * gathers these, keeps the new time, writes one line to standard error and acts.
 */
#include "app/recovery.hpp"

#include <cstdio>
#include <string>

#include "addresses/rules.hpp"

namespace karvo::app {
namespace {

const char* reason_text(shell::WebProcessEnd end) {
    switch (end) {
        case shell::WebProcessEnd::Crashed: return "crashed";
        case shell::WebProcessEnd::MemoryLimit: return "went over its memory limit";
        case shell::WebProcessEnd::Terminated: return "was ended by the program";
    }
    return "ended";
}

// Where the window was, without path, query or fragment: those may say who the user is.
std::string origin_of(const Url& address) {
    // An address such as about:blank has the origin "null"; its scheme is printed instead, here
    // "about:".
    std::string origin = address.origin();
    return origin != "null" ? origin : address.scheme() + ":";
}

}  // namespace

Recovery recovery_after_end(WindowKind kind, std::optional<RecoveryClock::time_point> previous_end,
                            RecoveryClock::time_point now, bool on_stopped_page) {
    // Tested first: otherwise a process that also dies on the stopped page would be sent there
    // again and again.
    if (on_stopped_page) return Recovery::Stay;
    if (kind == WindowKind::Popup) return Recovery::ShowStoppedPage;
    // A second end 59 seconds after the last shows the stopped page; at exactly 60 the page is
    // reloaded.
    if (previous_end && now - *previous_end < repeated_end_within) return Recovery::ShowStoppedPage;
    return Recovery::Reload;
}

void recover_window(shell::Shell& shell, WindowKind kind, const shell::Window& window, shell::WebProcessEnd end,
                    const Url& address, std::optional<RecoveryClock::time_point>& previous_end) {
    const auto now = RecoveryClock::now();
    const auto recovery =
        recovery_after_end(kind, previous_end, now, addresses::is_builtin_page(address, "stopped.html"));
    // Stored after the choice, which needs the earlier time: set before it, even a first end would
    // look like a repeat.
    previous_end = now;
    const char* action = recovery == Recovery::Reload            ? "loading it again"
                         : recovery == Recovery::ShowStoppedPage ? "showing that it stopped"
                                                                 : "leaving it as it is";
    std::fprintf(stderr, "karvo: the page of window \"%s\" at %s stopped: its web process %s; %s\n",
                 window.label().c_str(), origin_of(address).c_str(), reason_text(end), action);
    switch (recovery) {
        case Recovery::Reload: (void)window.reload(); break;
        case Recovery::ShowStoppedPage:
            // navigation_verdict keeps the sign-in window to the login page and its stopped form,
            // so its address here is fixed.
            if (kind == WindowKind::SignIn) {
                (void)window.navigate(addresses::stopped_builtin_url("login.html"));
            } else {
                (void)window.navigate(addresses::stopped_url(shell.state<Desktop>()->server, address));
            }
            break;
        case Recovery::Stay: break;
    }
}

}  // namespace karvo::app
