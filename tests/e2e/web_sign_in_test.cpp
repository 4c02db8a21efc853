#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/desktop.hpp"
#include "app/windows.hpp"
#include "harness.hpp"

namespace karvo::e2e {
namespace {

using WebSignIn = ProgramTest;

using nlohmann::json;
using SiteBar = std::optional<std::pair<std::string, std::string>>;

devservice::Rule html(std::string body) {
    return {.status = 200, .body = std::move(body), .content_type = "text/html"};
}

// The name the bar gives a site: its host and port.
std::string site_of(const std::string& origin) {
    const auto address = *Url::parse(origin);
    return address.host() + ":" + std::to_string(*address.port());
}

// Starts the web sign-in as the user does, from the sign-in page's button; the main window once it
// shows the service's sign-in page.
std::optional<shell::Window> start_web_sign_in(TestShell& shell, Service& service) {
    const auto login = wait_sign_in_page(shell);
    if (!login) return std::nullopt;
    click_and_leave(shell, *login, "browser");
    return main_window_at(shell, service, "/login");
}

// Sends the window's page elsewhere as a page's own link or redirect would, and waits until it is there.
bool go(TestShell& shell, const shell::Window& window, const std::string& address) {
    script(shell, window, "setTimeout(() => location = " + json(address).dump() + ", 0); return true;");
    return settled_at(shell, window, address);
}

SiteBar site_bar(TestShell& shell, const shell::Window& window) { return shell.inspect(window.id())->site_bar; }
std::string title(TestShell& shell, const shell::Window& window) { return shell.inspect(window.id())->title; }

// Another site's page during the web sign-in is named above the page and in the title, only while
// the window is on it; its button ends the web sign-in and brings the sign-in window back.
TEST_F(WebSignIn, AnotherSitesPageIsNamedWithAWayBackToTheSignIn) {
    devservice::StandInService provider(another_site());
    ASSERT_TRUE(provider.start());
    provider.set_rule("/authorize", html("<h1>Provider</h1>"));
    const std::string authorize = provider.origin() + "/authorize";
    const std::string site = site_of(provider.origin());
    run([&](TestShell& shell) {
        const auto main = start_web_sign_in(shell, service);
        ASSERT_TRUE(main);
        const std::string own_title = title(shell, *main);
        EXPECT_EQ(site_bar(shell, *main), std::nullopt) << "the service's own sign-in page";

        ASSERT_TRUE(go(shell, *main, authorize));
        ASSERT_TRUE(wait_until([&] { return site_bar(shell, *main).has_value(); }));
        EXPECT_EQ(site_bar(shell, *main), SiteBar({site, "Back to sign-in"}));
        EXPECT_NE(title(shell, *main).find(site), std::string::npos) << title(shell, *main);

        // Back on the service the bar and the site's name go.
        ASSERT_TRUE(go(shell, *main, service->origin() + "/login?mode=signup"));
        EXPECT_TRUE(wait_until([&] { return !site_bar(shell, *main); }));
        EXPECT_EQ(title(shell, *main), own_title);
        EXPECT_TRUE(shell->state<app::Desktop>()->web_sign_in) << "still signing in";

        ASSERT_TRUE(go(shell, *main, authorize));
        ASSERT_TRUE(wait_until([&] { return site_bar(shell, *main).has_value(); }));
        ASSERT_TRUE(shell.press_site_bar_button(main->id()));
        const auto login = wait_sign_in_page(shell);
        ASSERT_TRUE(login);
        EXPECT_TRUE(wait_visible(shell, *login));
        EXPECT_TRUE(wait_until([&] { return !shell.window(app::main_label); })) << "the sign-in window takes its place";
        EXPECT_FALSE(shell->state<app::Desktop>()->web_sign_in);
    });
}

// The sign-in that ends on the service's pages takes the bar away for good, and Back no longer
// leads to the provider: the window's history starts at the page the sign-in ended on.
TEST_F(WebSignIn, TheBarGoesWhenTheSignInEndsOnTheService) {
    devservice::StandInService provider(another_site());
    ASSERT_TRUE(provider.start());
    provider.set_rule("/authorize", html("<h1>Provider</h1>"));
    run([&](TestShell& shell) {
        const auto main = start_web_sign_in(shell, service);
        ASSERT_TRUE(main);
        const std::string own_title = title(shell, *main);
        ASSERT_TRUE(go(shell, *main, provider.origin() + "/authorize"));
        ASSERT_TRUE(wait_until([&] { return site_bar(shell, *main).has_value(); }));

        // The provider hands the user back to the service, whose sign-in form completes it.
        ASSERT_TRUE(go(shell, *main, service->origin() + "/login"));
        const json fields = {devservice::plain_account.email, devservice::plain_account.password};
        script(shell, *main, "const [email, password] = " + fields.dump() + R"(;
            document.getElementById('web-email').value = email;
            document.getElementById('web-password').value = password;
            setTimeout(() => document.querySelector('form').submit(), 0);
            return true;)");
        const std::string landing = service->origin() + start_path_of(devservice::plain_account);
        ASSERT_TRUE(settled_at(shell, *main, landing));
        EXPECT_FALSE(shell->state<app::Desktop>()->web_sign_in);
        EXPECT_EQ(site_bar(shell, *main), std::nullopt);
        EXPECT_EQ(title(shell, *main), own_title);
        EXPECT_TRUE(wait_until([&] { return shell.inspect(main->id())->history.size() == 1; }))
            << testing::PrintToString(shell.inspect(main->id())->history);
        EXPECT_EQ(shell.inspect(main->id())->history, std::vector<std::string>{landing});
        const auto requests = service->requests();
        EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                                [&](const auto& r) { return service->origin() + r.path == landing; }),
                  1)
            << "the page was kept as it was";

        // History goes on from the page as usual.
        const std::string next = service->origin() + "/projects";
        ASSERT_TRUE(go(shell, *main, next));
        EXPECT_EQ(shell.inspect(main->id())->history, (std::vector<std::string>{landing, next}));
        script(shell, *main, "setTimeout(() => history.go(-3), 0); return true;");
        script(shell, *main, "setTimeout(() => history.back(), 50); return true;");
        EXPECT_TRUE(settled_at(shell, *main, landing));
        EXPECT_EQ(shell.inspect(main->id())->history.size(), 2u);
    });
}

}  // namespace
}  // namespace karvo::e2e
