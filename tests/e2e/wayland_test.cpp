#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "app/desktop.hpp"
#include "harness.hpp"

namespace karvo::e2e {
namespace {

// The tests that wayland.sh runs on a headless Wayland compositor, with no X display.
class OnWayland : public ProgramTest {
protected:
    void SetUp() override {
        if (std::getenv("WAYLAND_DISPLAY") == nullptr || std::getenv("DISPLAY") != nullptr)
            GTEST_SKIP() << "runs on Wayland alone (tests/e2e/wayland.sh)";
    }
};

// True when GTK draws on a Wayland display.
bool on_wayland(TestShell& shell) {
    std::atomic<int> answer{-1};
    shell.post([&] {
#ifdef GDK_WINDOWING_WAYLAND
        answer = GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default()) ? 1 : 0;
#else
        answer = 0;
#endif
    });
    return wait_until([&] { return answer != -1; }) && answer == 1;
}

constexpr int width = 1100;
constexpr int height = 720;

// A fresh start shows the sign-in page; signing in opens the main window; the size the user gave it
// is the size it opens with at the next start. Its position is the compositor's to choose.
TEST_F(OnWayland, SignInAndASecondStartThatKeepsTheWindowSize) {
    run([&](TestShell& shell) {
        EXPECT_TRUE(on_wayland(shell));
        const auto main = sign_in(shell, service);
        ASSERT_TRUE(main);
        ASSERT_TRUE(shell.resize_to(main->id(), width, height));
        const auto desktop = shell->state<app::Desktop>();
        ASSERT_TRUE(wait_until([&] {
            std::lock_guard lock(desktop->main_bounds_mutex);
            return desktop->main_bounds && desktop->main_bounds->width == width &&
                   desktop->main_bounds->height == height;
        })) << "the size is tracked";
        close_as_the_user_does(shell, *main);
    });
    EXPECT_TRUE(start_again("SecondStart.OnWaylandTheMainWindowKeepsItsSize",
                            {.start_path = start_path_of(devservice::plain_account)}));
}

TEST_F(SecondStart, OnWaylandTheMainWindowKeepsItsSize) {
    run([&](TestShell& shell) {
        EXPECT_TRUE(on_wayland(shell));
        const auto main = wait_for_window(shell, "main");
        ASSERT_TRUE(main);
        ASSERT_TRUE(settled_at(shell, *main, origin + handed.start_path));
        ASSERT_TRUE(wait_visible(shell, *main));
        EXPECT_FALSE(shell.window("login")) << "the saved sign-in holds";
        const auto info = shell.inspect(main->id());
        ASSERT_TRUE(info);
        EXPECT_EQ(info->width, width);
        EXPECT_EQ(info->height, height);
    });
}

}  // namespace
}  // namespace karvo::e2e
