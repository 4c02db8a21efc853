/*
 * Checks where windows are placed, what they are built with and how the sign-in window gives way
 * to the main one. position_on_screens and bridge_script need no shell and are called directly.
 * The window functions run on a MemoryShell with a Desktop put in place by manage_desktop, and are
 * judged by the recorded spec, the order of the log and the Desktop fields. Saved bounds and the
 * screen list go into open_main_window; the window spec, main_bounds and a delayed reveal task
 * come out. switch_to_main_window builds on it and then closes the sign-in window.
 */
#include "app/windows.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace karvo::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// On a 1920 by 1080 screen x is accepted from -50 up to, but not including, 1920 - 100 = 1820, and
// y from -50 up to, but not including, 1080 - 100 = 980. Both must pass. The fractional cases show
// that nothing is rounded first: -50.5 cut to -50 would be accepted, and 1819.5 rounded to 1820
// would be refused.
TEST(PositionOnScreens, ToleratesFiftyPixelsBeforeAndNeedsHundredPixelsShortOfTheEdges) {
    // The fields are position, size, scale, then the corner and size of the work area, which are
    // left empty here.
    const std::vector<shell::Screen> one_screen{{{0, 0}, {1920, 1080}, 1.0, {}, {}}};
    struct Case {
        double x, y;
        bool accepted;
    };
    const Case cases[] = {
        {-60, 100, false},  {-50, 100, true},    {-40, 100, true},    {1819, 100, true},
        {1820, 100, false}, {100, -60, false},   {100, -50, true},    {100, 979, true},
        {100, 980, false},  {-50.5, 100, false}, {1819.5, 100, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "x=" << c.x << " y=" << c.y);
        EXPECT_EQ(app::position_on_screens(c.x, c.y, one_screen), c.accepted);
    }
}

TEST(PositionOnScreens, UsesLogicalPixelsOfEveryScreen) {
    // A second screen right of the first, at scale 2: 2560 physical pixels are 1280 logical ones.
    const std::vector<shell::Screen> screens{{{0, 0}, {1920, 1080}, 1.0, {}, {}}, {{3840, 0}, {2560, 1440}, 2.0, {}, {}}};
    // The position is scaled as well: 3840 / 2 = 1920 is the logical left edge. The right limit is
    // 1920 + 1280 - 100 = 3100, so 3099 passes and 3100 does not.
    EXPECT_TRUE(app::position_on_screens(1920 + 1179, 100, screens));
    EXPECT_FALSE(app::position_on_screens(1920 + 1180, 100, screens));
    // Too far right for the first screen, so only the second screen's bottom edge (720 - 100) counts.
    EXPECT_TRUE(app::position_on_screens(1900, 619, screens));
    // x = 1900 belongs to the second screen through the left tolerance, which begins at 1920 - 50
    // = 1870. The first screen would still allow y = 620 but ends at x = 1820, so the limits of
    // two screens must not be mixed.
    EXPECT_FALSE(app::position_on_screens(1900, 620, screens));
    // With no screens there is nothing to accept the corner, so the answer is false.
    EXPECT_FALSE(app::position_on_screens(100, 100, {}));
}

// The whole text is compared, so any edit to the script needs the same edit here. Its first
// statement leaves pages of other origins and framed pages without the bridge. The object is
// frozen, and a property defined without writable or configurable cannot be replaced by the page.
TEST(BridgeScript, IsTheExactScriptForTheServiceOrigin) {
    EXPECT_EQ(app::bridge_script("https://service.test", "linux", "0.3.0"),
              "(function(){if(location.origin!==\"https://service.test\"||window.top!==window)return;"
              "var info=Object.freeze({\"platform\":\"linux\",\"version\":\"0.3.0\"});"
              "Object.defineProperty(window,'quillonDesktop',{value:Object.freeze({info:function(){"
              "return Promise.resolve(info);}})});})();");
    // The address is written as a JSON string, escapes included.
    EXPECT_NE(app::bridge_script("https://a\"b", "linux", "0.3.0").find("\"https://a\\\"b\""), std::string::npos);
}

TEST(SignInWindow, IsBuiltHiddenCentredAndFixedAndClearsTheWebSignIn) {
    MemoryShell shell;
    auto desktop = manage_desktop(shell);
    // Set beforehand, so that the last check sees the flag being cleared and not merely its
    // initial value.
    desktop->web_sign_in = true;
    ASSERT_TRUE(app::open_sign_in_window(shell));
    const auto login = shell.record("login");
    ASSERT_TRUE(login);
    const auto& spec = login->spec;
    EXPECT_EQ(std::get<shell::BuiltinPage>(spec.first_page).file, "login.html");
    EXPECT_EQ(spec.title, "Sign in to Karvo");
    EXPECT_EQ(spec.inner_size->width, 440);
    EXPECT_EQ(spec.inner_size->height, 600);
    EXPECT_TRUE(spec.centred);
    EXPECT_FALSE(spec.resizable);
    EXPECT_FALSE(spec.maximizable);
    EXPECT_FALSE(spec.visible);
    // The bridge script goes to the main window only.
    EXPECT_TRUE(spec.init_scripts.empty());
    EXPECT_TRUE(spec.on_page_load);
    EXPECT_FALSE(desktop->web_sign_in);
}

TEST(SignInWindow, AnExistingOneIsRestoredShownAndFocusedOnly) {
    MemoryShell shell;
    auto desktop = manage_desktop(shell);
    ASSERT_TRUE(app::open_sign_in_window(shell));
    desktop->web_sign_in = true;
    shell.clear_log();
    ASSERT_TRUE(app::open_sign_in_window(shell));
    EXPECT_THAT(shell.log(), ElementsAre("unminimize login", "show login", "focus login"));
    EXPECT_TRUE(desktop->web_sign_in) << "only a new sign-in window clears it";

    // A failed unminimize is passed over, but a failed show ends the call with an error, so focus
    // is not requested. on_second_instance differs here: it goes on to focus even when show fails.
    shell.refuse(Request::Show);
    shell.refuse(Request::Unminimize);
    shell.clear_log();
    EXPECT_FALSE(app::open_sign_in_window(shell));
    EXPECT_THAT(shell.log(), ElementsAre("unminimize login", "show login"));
}

TEST(MainWindow, WithNothingSavedOpensAtTheDefaultSizeCentred) {
    MemoryShell shell;
    auto desktop = manage_desktop(shell);
    ASSERT_TRUE(app::open_main_window(shell, "/orgs/acme"));
    const auto main = shell.record("main");
    ASSERT_TRUE(main);
    const auto& spec = main->spec;
    EXPECT_EQ(std::get<Url>(spec.first_page).str(), "https://service.test/orgs/acme");
    EXPECT_EQ(spec.title, "Karvo");
    EXPECT_EQ(spec.inner_size->width, 1440);
    EXPECT_EQ(spec.inner_size->height, 900);
    EXPECT_EQ(spec.min_inner_size->width, 960);
    EXPECT_EQ(spec.min_inner_size->height, 600);
    EXPECT_TRUE(spec.centred);
    EXPECT_FALSE(spec.maximized);
    EXPECT_TRUE(spec.resizable);
    EXPECT_FALSE(spec.visible);
    ASSERT_EQ(spec.init_scripts.size(), 1u);
    EXPECT_EQ(spec.init_scripts[0].source, app::bridge_script("https://service.test", app::platform_name, "0.3.0"));
    EXPECT_THAT(spec.init_scripts[0].origins, ElementsAre("https://service.test"));
    // The default size is not remembered as if it had been saved; main_bounds stays empty.
    EXPECT_FALSE(desktop->main_bounds);
    EXPECT_THAT(shell.log(), ElementsAre("build main https://service.test/orgs/acme", "watch main"))
        << "no screens needed";
}

// Placing needs both coordinates and a screen that accepts them. Otherwise the window is centred,
// but the saved size and maximized flag still apply, and an unreadable screen list does not make
// opening fail.
TEST(MainWindow, PlacesTheSavedBoundsWhenTheirCornerIsOnAScreen) {
    struct Case {
        const char* name;
        app::WindowBounds saved;
        bool screens_fail;
        bool placed;
    };
    const Case cases[] = {
        {"on screen", {100.0, 50.0, 1000, 700, true}, false, true},
        {"screen gone", {5000.0, 50.0, 1000, 700, false}, false, false},
        {"no x", {std::nullopt, 50.0, 1000, 700, false}, false, false},
        {"no y", {100.0, std::nullopt, 1000, 700, false}, false, false},
        {"screens unknown", {100.0, 50.0, 1000, 700, false}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryShell shell;
        if (c.screens_fail) shell.refuse(Request::Screens);
        auto desktop = manage_desktop(shell, c.saved);
        ASSERT_TRUE(app::open_main_window(shell, "/"));
        const auto spec = shell.record("main")->spec;
        EXPECT_EQ(spec.inner_size->width, c.saved.width);
        EXPECT_EQ(spec.inner_size->height, c.saved.height);
        EXPECT_EQ(spec.maximized, c.saved.maximized);
        EXPECT_EQ(spec.centred, !c.placed);
        if (c.placed) {
            EXPECT_EQ(spec.position->x, *c.saved.x);
            EXPECT_EQ(spec.position->y, *c.saved.y);
        }
        // main_bounds keeps the saved corner even when it was not used: "screen gone" still holds
        // x = 5000. Only maximized is reset, so the first case builds a maximized window while
        // main_bounds says false.
        auto expected_main = c.saved;
        expected_main.maximized = false;
        EXPECT_EQ(desktop->main_bounds, expected_main);
    }
}

// Width and height are limited separately: 40000 by 700 becomes 1920 by 700. The panel leaves 1080
// - 40 = 1040 in height on the first screen. The second gives no work area, so its full logical
// size counts, 2560 / 2 = 1280 by 1440 / 2 = 720. Without a saved corner the first screen sets the
// limit.
TEST(MainWindow, ASavedSizeIsKeptWithinTheWorkAreaOfTheScreenItOpensOn) {
    // A screen with a 40-pixel panel at the top, and a second one at scale 2 to its right.
    const std::vector<shell::Screen> screens{{{0, 0}, {1920, 1080}, 1.0, {0, 40}, {1920, 1040}},
                                             {{1920, 0}, {2560, 1440}, 2.0, {}, {}}};
    struct Case {
        const char* name;
        app::WindowBounds saved;
        double width, height;  // what the window is built with
    };
    const Case cases[] = {
        {"fits", {100.0, 100.0, 1000, 700, false}, 1000, 700},
        {"wider than any screen", {100.0, 100.0, 40000, 700, false}, 1920, 700},
        {"absurd", {100.0, 100.0, 1e308, 1e308, true}, 1920, 1040},
        {"on the second screen", {2000.0, 100.0, 1e308, 1e308, false}, 1280, 720},
        {"centred on the first", {std::nullopt, std::nullopt, 40000, 40000, false}, 1920, 1040},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryShell shell;
        shell.set_screens(screens);
        auto desktop = manage_desktop(shell, c.saved);
        ASSERT_TRUE(app::open_main_window(shell, "/"));
        const auto spec = shell.record("main")->spec;
        EXPECT_EQ(spec.inner_size->width, c.width);
        EXPECT_EQ(spec.inner_size->height, c.height);
        EXPECT_EQ(desktop->main_bounds->width, c.width) << "the size kept for the next save";
    }
    // Without screens, no window larger than a window system can make.
    MemoryShell shell;
    shell.refuse(Request::Screens);
    manage_desktop(shell, app::WindowBounds{100.0, 100.0, 1e308, 700, false});
    ASSERT_TRUE(app::open_main_window(shell, "/"));
    // With no work area to measure against, the fixed limit of 16384 applies to the width of
    // 1e308.
    EXPECT_EQ(shell.record("main")->spec.inner_size->width, 16384);
}

// The bridge belongs to the window from the time it was built, so reusing the window must not add
// it again. Navigation comes before focus, and its failure ends the call.
TEST(MainWindow, AnExistingOneIsNavigatedAndFocusedWithoutASecondWindowOrBridge) {
    MemoryShell shell;
    manage_desktop(shell);
    ASSERT_TRUE(app::open_main_window(shell, "/"));
    shell.clear_log();
    ASSERT_TRUE(app::open_main_window(shell, "/login?mode=signup"));
    EXPECT_THAT(shell.log(), ElementsAre("navigate main https://service.test/login?mode=signup", "focus main"));
    EXPECT_EQ(shell.window_count(), 1u);
    EXPECT_EQ(shell.record("main")->spec.init_scripts.size(), 1u);
    EXPECT_FALSE(shell.record("main")->visible) << "not shown here";

    shell.refuse(Request::Navigate);
    shell.clear_log();
    EXPECT_FALSE(app::open_main_window(shell, "/"));
    EXPECT_THAT(shell.log(), ElementsAre("navigate main https://service.test/"))
        << "no focus after a failed navigation";
}

// The address is parsed before the shell is asked for anything, so a bad path leaves no half-made
// window and an empty log.
TEST(MainWindow, AnUnparsableAddressFailsBeforeAnyRequest) {
    MemoryShell shell;
    manage_desktop(shell);
    const auto opened = app::open_main_window(shell, "/a b");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().code, Error::Code::InvalidAddress);
    EXPECT_THAT(shell.log(), IsEmpty());
}

// Visibility is asked after the sleep, not before it. A window shown during the wait is therefore
// noticed and not shown a second time.
TEST(MainWindow, ShowsItselfAfterEightSecondsOnlyWhenStillHidden) {
    for (const bool shown_meanwhile : {false, true}) {
        SCOPED_TRACE(shown_meanwhile ? "already shown" : "still hidden");
        MemoryShell shell;
        manage_desktop(shell);
        ASSERT_TRUE(app::open_main_window(shell, "/"));
        if (shown_meanwhile) {
            ASSERT_TRUE(shell.window("main")->show());
        }
        shell.clear_log();
        shell.run_tasks();
        EXPECT_EQ(shell.slept(), std::chrono::seconds(8));
        if (shown_meanwhile) {
            EXPECT_THAT(shell.log(), ElementsAre("sleep 8000ms", "is_visible main"));
        } else {
            EXPECT_THAT(shell.log(), ElementsAre("sleep 8000ms", "is_visible main", "show main"));
        }
    }
}

// The log order is the rule under test: closing the sign-in window first would leave the user with
// no window if building the main one then failed.
TEST(SwitchToMainWindow, OpensTheMainWindowBeforeClosingTheSignInWindow) {
    MemoryShell shell;
    manage_desktop(shell);
    ASSERT_TRUE(app::open_sign_in_window(shell));
    shell.clear_log();
    ASSERT_TRUE(app::switch_to_main_window(shell, "/orgs/acme"));
    EXPECT_THAT(shell.log(), ElementsAre("build main https://service.test/orgs/acme", "watch main", "close login"));
    EXPECT_FALSE(shell.record("login"));
}

TEST(SwitchToMainWindow, KeepsTheSignInWindowWhenTheMainWindowFails) {
    MemoryShell shell;
    manage_desktop(shell);
    ASSERT_TRUE(app::open_sign_in_window(shell));
    // The refusal is tied to the label "main", so it affects no other window. No close request may
    // follow the failed build.
    shell.refuse(Request::Build, "main");
    shell.clear_log();
    EXPECT_FALSE(app::switch_to_main_window(shell, "/"));
    EXPECT_THAT(shell.log(), ElementsAre("build main https://service.test/"));
    EXPECT_TRUE(shell.record("login"));
}

// A failed close is returned as an error, but the main window that was already opened is not taken
// back.
TEST(SwitchToMainWindow, ReportsAFailedClose) {
    MemoryShell shell;
    manage_desktop(shell);
    ASSERT_TRUE(app::open_sign_in_window(shell));
    shell.refuse(Request::Close, "login");
    EXPECT_FALSE(app::switch_to_main_window(shell, "/"));
    EXPECT_TRUE(shell.record("main"));
}

}  // namespace
}  // namespace karvo::testing
