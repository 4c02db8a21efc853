// When the engine process behind a window's page ends: the engine's own terminate call and a
// SIGKILL of the real process, as the out-of-memory killer sends it.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "addresses/rules.hpp"
#include "harness.hpp"

namespace karvo::e2e {
namespace {

using WebProcessEnd = ProgramTest;

using nlohmann::json;

// A mark left in the page's document: gone once the page has been loaded again.
void mark(TestShell& shell, const shell::Window& window) { script(shell, window, "window.marked = 1; return true;"); }
bool marked(TestShell& shell, const shell::Window& window) {
    return shell.run_script(window.id(), "return window.marked === 1;").value_or("") == "true";
}

// The web processes that started after `before` was taken.
std::vector<int> started_since(const std::vector<int>& before) {
    std::vector<int> now = web_processes();
    std::erase_if(now, [&](int pid) { return std::find(before.begin(), before.end(), pid) != before.end(); });
    return now;
}

std::string heading(TestShell& shell, const shell::Window& window) {
    const auto text = shell.run_script(window.id(), "return document.querySelector('h1').textContent;");
    return text ? json::parse(*text).get<std::string>() : "";
}

TEST_F(WebProcessEnd, TheMainWindowReloadsOnceThenShowsThatItStoppedAndReloadBringsThePageBack) {
    run([&](TestShell& shell) {
        ASSERT_TRUE(wait_sign_in_page(shell));
        const auto before = web_processes();
        const auto main = open_main_loaded(shell, "/projects?tab=2");
        ASSERT_TRUE(main);
        const Url page = *Url::parse(service->origin() + "/projects?tab=2");
        ASSERT_TRUE(settled_at(shell, *main, page));
        const auto started = started_since(before);
        ASSERT_EQ(started.size(), 1u) << "the main window's own web process";
        mark(shell, *main);

        // Killed from outside: the page comes back from the service, as a new document.
        ASSERT_EQ(::kill(started.front(), SIGKILL), 0);
        ASSERT_TRUE(wait_until([&] { return service->count("/projects") == 2; }));
        ASSERT_TRUE(settled_at(shell, *main, page));
        EXPECT_FALSE(marked(shell, *main));
        EXPECT_EQ(web_processes().size(), before.size() + 1) << "the dead process was replaced, not added to";

        // Ended again within the minute: no second reload, the stopped page about that page.
        ASSERT_TRUE(shell.terminate_web_process(main->id()));
        const Url stopped = addresses::stopped_url(service->origin(), page);
        ASSERT_TRUE(settled_at(shell, *main, stopped));
        EXPECT_EQ(service->count("/projects"), 2u);
        EXPECT_EQ(heading(shell, *main), "Karvo stopped unexpectedly");
        // Two animation frames later the page has been painted.
        script(shell, *main,
               "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return 1;");
        EXPECT_TRUE(shell.screenshot(main->id(), artifact("stopped-page.png")));

        // Its Reload, clicked, loads the service page it was on.
        ASSERT_TRUE(click(shell, *main, "#retry"));
        ASSERT_TRUE(settled_at(shell, *main, *Url::parse(service->origin() + "/projects")));
        EXPECT_EQ(service->count("/projects"), 3u);
    });
}

TEST_F(WebProcessEnd, APopUpShowsThatItStoppedAndTheSignInWindowReloadsItsPage) {
    run([&](TestShell& shell) {
        const auto login = wait_sign_in_page(shell);
        ASSERT_TRUE(login);
        const auto main = open_main_loaded(shell, "/projects");
        ASSERT_TRUE(main);
        script(shell, *main, "window.open('/projects?popup=1', '_blank'); return true;");
        const auto popup = wait_for_window(shell, "app-1");
        const Url popup_page = *Url::parse(service->origin() + "/projects?popup=1");
        ASSERT_TRUE(popup && settled_at(shell, *popup, popup_page));

        // The pop-up shares its opener's process: both lose it. The main window reloads, the
        // pop-up (whose page its opener's script may have written) says that it stopped.
        mark(shell, *main);
        ASSERT_TRUE(shell.terminate_web_process(popup->id()));
        ASSERT_TRUE(settled_at(shell, *popup, addresses::stopped_url(service->origin(), popup_page)));
        ASSERT_TRUE(settled_at(shell, *main, *Url::parse(service->origin() + "/projects")));
        EXPECT_FALSE(marked(shell, *main));
        ASSERT_TRUE(click(shell, *popup, "#retry"));
        EXPECT_TRUE(settled_at(shell, *popup, *Url::parse(service->origin() + "/projects")));

        // The sign-in window loads its page again, then says that it stopped, and its Reload
        // returns to the sign-in page.
        const Url login_page = *login->url();
        mark(shell, *login);
        ASSERT_TRUE(shell.terminate_web_process(login->id()));
        ASSERT_TRUE(wait_until([&] { return !marked(shell, *login); }));
        ASSERT_TRUE(settled_at(shell, *login, login_page));
        ASSERT_TRUE(shell.terminate_web_process(login->id()));
        ASSERT_TRUE(settled_at(shell, *login, addresses::stopped_builtin_url("login.html")));
        EXPECT_EQ(heading(shell, *login), "Karvo stopped unexpectedly");
        ASSERT_TRUE(activate_window(shell.inspect(login->id())->title));
        ASSERT_TRUE(click(shell, *login, "#retry"));
        EXPECT_TRUE(settled_at(shell, *login, addresses::builtin_page_url("login.html")));
    });
}

}  // namespace
}  // namespace karvo::e2e
