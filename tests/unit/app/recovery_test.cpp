/*
 * Checks what becomes of a window whose web process ends, first as a bare decision and then
 * through whole windows. The table test hands the decision function a fixed clock reading, so the
 * one-minute limit is tried without waiting. The second test opens three windows in a memory
 * shell, each under the policy for its kind, and reports process ends to them; the shell's records
 * of reloads and navigations then show what the handlers did. Those records add up from one report
 * to the next, so the order of the reports matters.
 */
#include "app/recovery.hpp"

#include <gtest/gtest.h>

#include <string>

#include "fixture.hpp"

namespace karvo::testing {
namespace {

using app::Recovery;
using app::WindowKind;
using namespace std::chrono_literals;

TEST(Recovery, ReloadsOnceThenShowsTheStoppedPageAndNeverLoops) {
    const auto now = app::RecoveryClock::now();
    struct Case {
        const char* name;
        WindowKind kind;
        // Time between the previous end and this one. An empty value means that no earlier end is
        // known, which is not the same as 0s, an end that repeats at once.
        std::optional<app::RecoveryClock::duration> since_previous;
        bool on_stopped_page;
        Recovery expected;
    };
    // 59s and 61s lie on either side of the limit; the result at exactly 60s is not fixed here. A
    // pop-up gets the stopped page even at its first end.
    const Case cases[] = {
        {"main, first end", WindowKind::Main, std::nullopt, false, Recovery::Reload},
        {"main, again after a quiet minute", WindowKind::Main, 61s, false, Recovery::Reload},
        {"main, again within the minute", WindowKind::Main, 59s, false, Recovery::ShowStoppedPage},
        {"main, again at once", WindowKind::Main, 0s, false, Recovery::ShowStoppedPage},
        {"main, on the stopped page", WindowKind::Main, 5s, true, Recovery::Stay},
        {"main, on the stopped page long after", WindowKind::Main, std::nullopt, true, Recovery::Stay},
        {"sign-in, first end", WindowKind::SignIn, std::nullopt, false, Recovery::Reload},
        {"sign-in, again within the minute", WindowKind::SignIn, 10s, false, Recovery::ShowStoppedPage},
        {"pop-up, first end", WindowKind::Popup, std::nullopt, false, Recovery::ShowStoppedPage},
        {"pop-up, on the stopped page", WindowKind::Popup, 2s, true, Recovery::Stay},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<app::RecoveryClock::time_point> previous;
        // For 59s, previous becomes now minus 59 seconds. Without a value it has to stay empty,
        // since setting it to now would read as an immediate repeat.
        if (c.since_previous) previous = now - *c.since_previous;
        EXPECT_EQ(app::recovery_after_end(c.kind, previous, now, c.on_stopped_page), c.expected);
    }
}

// Dereferences the parse result without a check, so the text must be a valid address.
Url url(const std::string& text) { return *Url::parse(text); }

// What each window of the program does as its web process keeps ending, through the handlers the
// window policy gives it.
TEST(Recovery, EachWindowReloadsOrShowsTheStoppedPageThroughItsPolicy) {
    MemoryShell shell;
    manage_desktop(shell);
    for (const auto& [label, kind] : {std::pair{"login", WindowKind::SignIn}, std::pair{"main", WindowKind::Main},
                                      std::pair{"app-1", WindowKind::Popup}}) {
        shell::WindowBuilder builder(label, url("about:blank"));
        ASSERT_TRUE(app::apply_window_policy(std::move(builder), shell, kind).build(shell));
    }
    const Url page = url("https://service.test/orgs/acme?token=secret");
    // The server and the path travel percent-encoded in the query, with the colon as %3A and each
    // slash as %2F. The page's own query is not part of it, so the exact comparisons below also
    // show that the token is not passed on.
    const Url stopped = url("app://localhost/stopped.html?server=https%3A%2F%2Fservice.test&path=%2Forgs%2Facme");
    const Url sign_in_stopped = url("app://localhost/stopped.html?page=login.html");

    ::testing::internal::CaptureStderr();
    shell.web_process_ended("main", shell::WebProcessEnd::Crashed, page);
    // The note names the reason and the origin, nothing of the page's address after that.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "karvo: the page of window \"main\" at https://service.test stopped: its web process crashed; "
              "loading it again\n");
    EXPECT_EQ(shell.record("main")->reloads, 1);
    EXPECT_TRUE(shell.record("main")->navigations.empty());
    // No time is let pass since the first end, so this is a repeat within the minute: reloads
    // stays at 1 and one navigation is added. The reason differs from the first, which shows that
    // repeats are not counted for each reason apart.
    shell.web_process_ended("main", shell::WebProcessEnd::MemoryLimit, page);
    EXPECT_EQ(shell.record("main")->reloads, 1);
    EXPECT_EQ(shell.record("main")->navigations, std::vector<Url>{stopped});
    // The stopped page itself could not be shown: nothing more is tried.
    shell.web_process_ended("main", shell::WebProcessEnd::Crashed, stopped);
    EXPECT_EQ(shell.record("main")->reloads, 1);
    EXPECT_EQ(shell.record("main")->navigations.size(), 1u);
    // The user's Reload loaded the service page, which stopped again: the stopped page again.
    shell.web_process_ended("main", shell::WebProcessEnd::Crashed, page);
    EXPECT_EQ(shell.record("main")->navigations, (std::vector<Url>{stopped, stopped}));

    shell.web_process_ended("app-1", shell::WebProcessEnd::Crashed, page);
    EXPECT_EQ(shell.record("app-1")->reloads, 0);
    EXPECT_EQ(shell.record("app-1")->navigations, std::vector<Url>{stopped});

    // This first end of the sign-in window earns a reload although main has just used up its own,
    // so the ends of one window do not count against another.
    shell.web_process_ended("login", shell::WebProcessEnd::Terminated, url("app://localhost/login.html"));
    EXPECT_EQ(shell.record("login")->reloads, 1);
    shell.web_process_ended("login", shell::WebProcessEnd::Crashed, url("app://localhost/login.html"));
    EXPECT_EQ(shell.record("login")->navigations, std::vector<Url>{sign_in_stopped});
    // Every stopped page is one its window's navigation rule lets in.
    EXPECT_EQ(shell.navigation("main", {stopped, true}), shell::NavigationVerdict::Allow);
    EXPECT_EQ(shell.navigation("app-1", {stopped, true}), shell::NavigationVerdict::Allow);
    EXPECT_EQ(shell.navigation("login", {sign_in_stopped, true}), shell::NavigationVerdict::Allow);
}

}  // namespace
}  // namespace karvo::testing
