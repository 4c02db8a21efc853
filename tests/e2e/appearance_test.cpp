#include <gtest/gtest.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "app/windows.hpp"
#include "fake_desktop.hpp"
#include "harness.hpp"

namespace karvo::e2e {
namespace {

using test::FakeSettingsPortal;
using nlohmann::json;

using Appearance = ProgramTest;
using LargeText = ProgramTest;

constexpr const char* dark_background = "\"rgb(19, 21, 25)\"";     // #131519
constexpr const char* light_background = "\"rgb(245, 247, 250)\"";  // #f5f7fa
constexpr const char* background = "return getComputedStyle(document.body).backgroundColor;";

bool background_becomes(TestShell& shell, const shell::Window& window, const std::string& colour) {
    const bool became = wait_until([&] { return shell.run_script(window.id(), background).value_or("") == colour; });
    if (!became) ADD_FAILURE() << "the page's background stays " << shell.run_script(window.id(), background).value_or("-");
    return became;
}

// The desktop's dark style reaches both built-in pages at start, and a switch of it while they show
// changes them at once, both ways.
TEST_F(Appearance, TheBuiltInPagesFollowTheDesktopsLightOrDarkChoice) {
    FakeSettingsPortal portal(1);
    ASSERT_TRUE(wait_until([&] { return portal.ready(); }));
    run([&](TestShell& shell) {
        const auto login = wait_sign_in_page(shell);
        ASSERT_TRUE(login);
        EXPECT_TRUE(background_becomes(shell, *login, dark_background));
        // The offline page, in the main window beside it.
        service->stop();
        ASSERT_TRUE(app::open_main_window(shell, "/projects"));
        const auto main = wait_for_window(shell, "main");
        ASSERT_TRUE(main);
        ASSERT_TRUE(wait_until([&] {
            const auto url = main->url();
            return url && url->str().rfind("app://localhost/offline.html", 0) == 0 && wait_loaded(shell, *main, 1s);
        }));
        EXPECT_TRUE(background_becomes(shell, *main, dark_background));

        portal.set_color_scheme(2);
        EXPECT_TRUE(background_becomes(shell, *login, light_background));
        EXPECT_TRUE(background_becomes(shell, *main, light_background));
        portal.set_color_scheme(1);
        EXPECT_TRUE(background_becomes(shell, *login, dark_background));
        // No preference: as the desktop's GTK settings have it, light here.
        portal.set_color_scheme(0);
        EXPECT_TRUE(background_becomes(shell, *main, light_background));
    });
    EXPECT_EQ(portal.calls(), std::vector<std::string>{"ReadOne"});
}

// A portal from before ReadOne answers Read, with the value wrapped once more.
TEST_F(Appearance, AnOlderPortalIsReadToo) {
    FakeSettingsPortal portal(1, FakeSettingsPortal::Version::ReadOnly);
    ASSERT_TRUE(wait_until([&] { return portal.ready(); }));
    run([&](TestShell& shell) {
        const auto login = wait_sign_in_page(shell);
        ASSERT_TRUE(login);
        EXPECT_TRUE(background_becomes(shell, *login, dark_background));
    });
    EXPECT_EQ(portal.calls(), (std::vector<std::string>{"ReadOne", "Read"}));
}

// With the desktop's text twice as large, the engine draws the sign-in page larger and its window
// grows with it, within the screen: the whole form shows, the "Sign in" button without scrolling.
TEST_F(LargeText, TheSignInWindowGrowsWithTheText) {
    ::setenv("GDK_DPI_SCALE", "2", 1);  // read when GTK starts, in this test's own process
    run([&](TestShell& shell) {
        const auto login = wait_sign_in_page(shell);
        ASSERT_TRUE(login);
        const auto info = shell.inspect(login->id());
        ASSERT_TRUE(info);
        EXPECT_GT(info->width, 440 * 1.5);
        EXPECT_GT(info->height, 600 * 1.5);
        const auto screens = static_cast<shell::Shell&>(shell).screens();
        ASSERT_TRUE(screens && !screens->empty());
        EXPECT_LE(info->height, (*screens)[0].work_size.height / (*screens)[0].scale_factor) << "within the screen";
        const auto fits = json::parse(script(shell, *login, R"(
            const button = document.getElementById('signin-submit').getBoundingClientRect();
            return {bottom: button.bottom, height: innerHeight, page: document.scrollingElement.scrollHeight};)"));
        EXPECT_GT(info->height / fits["height"].get<double>(), 1.5) << "the page is drawn larger: " << fits.dump();
        EXPECT_LE(fits["bottom"].get<double>(), fits["height"].get<double>()) << fits.dump();
        EXPECT_LE(fits["page"].get<double>(), fits["height"].get<double>()) << "nothing to scroll to: " << fits.dump();
    });
}

}  // namespace
}  // namespace karvo::e2e
