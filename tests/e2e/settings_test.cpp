/*
 * Places the main window as a user would, ends the run and checks the settings file and the
 * placement at the next start. A run goes through open_main, place and close_main in that order;
 * place returns once the shell reports the bounds and the program's Desktop state holds them too,
 * so the close has settled values to save. The later tests instead prepare the disk before run: a
 * settings file, its permissions, or a folder where the cookie store belongs. Placements are
 * compared through placed_at.
 */
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "app/settings.hpp"
#include "app/windows.hpp"
#include "harness.hpp"

namespace karvo::e2e {
namespace {

using WindowSettings = ProgramTest;

using app::WindowBounds;

// Read from the environment at each call, so the path follows the folders in force at that moment.
// The variable must be set, as a null pointer cannot become a path.
std::filesystem::path settings_file() {
    return std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "com.quillon.desktop" / "settings.json";
}

// Opens the main window as the program's tasks do and waits until the window manager has placed it.
std::optional<shell::Window> open_main(TestShell& shell) {
    // The failure is added by hand because ASSERT macros need a function returning void; callers
    // assert on the empty result instead.
    if (auto opened = app::open_main_window(shell, "/projects"); !opened) {
        ADD_FAILURE() << opened.error().message;
        return std::nullopt;
    }
    auto main = wait_for_window(shell, "main");
    if (!main || !wait_visible(shell, *main)) return std::nullopt;
    // An x of 0 is taken as not placed yet. The result is ignored, so a window that really stays
    // at 0 costs the five seconds but does not fail here.
    wait_until([&] { return shell.inspect(main->id())->x != 0; }, 5s);
    return main;
}

// A maximized window never counts as placed, whatever its numbers. The x and y of bounds are
// optional and must hold values here.
bool placed_at(TestShell& shell, const shell::Window& window, const WindowBounds& bounds) {
    const auto info = shell.inspect(window.id());
    return info && !info->maximized && info->x == *bounds.x && info->y == *bounds.y && info->width == bounds.width &&
           info->height == bounds.height;
}

// Moves and resizes the main window as a user would, and waits until the program has followed.
void place(TestShell& shell, const shell::Window& main, const WindowBounds& bounds) {
    ASSERT_TRUE(shell.resize_to(main.id(), int(bounds.width), int(bounds.height)));
    ASSERT_TRUE(shell.move_to(main.id(), int(*bounds.x), int(*bounds.y)));
    ASSERT_TRUE(wait_until([&] { return placed_at(shell, main, bounds); }));
    const auto desktop = shell->state<app::Desktop>();
    // The shell's answer above shows where the window is; this one shows what the program has
    // recorded. The lock is taken afresh at each poll and released between polls, so the program
    // can update the bounds meanwhile.
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard lock(desktop->main_bounds_mutex);
        return desktop->main_bounds == bounds;
    })) << "the placement is tracked";
}

void close_main(TestShell& shell, const shell::Window& main) {
    ASSERT_TRUE(main.close());
    ASSERT_TRUE(wait_until([&] { return !shell.window("main"); }));
}

TEST_F(WindowSettings, TheMainWindowReopensWhereItWasLeft) {
    struct Case {
        const char* name;
        bool maximized;
        bool minimized;
    };
    for (const Case c :
         {Case{"normal", false, false}, Case{"maximized", true, false}, Case{"minimized", false, true}}) {
        SCOPED_TRACE(c.name);
        start_afresh();
        const WindowBounds normal{150, 120, 1200, 800, false};
        run([&](TestShell& shell) {
            const auto main = open_main(shell);
            ASSERT_TRUE(main);
            place(shell, *main, normal);
            if (c.maximized) {
                ASSERT_TRUE(shell.maximize(main->id()));
                ASSERT_TRUE(wait_until([&] { return shell.inspect(main->id())->maximized; }));
            }
            if (c.minimized) {
                ASSERT_TRUE(shell.minimize(main->id()));
                ASSERT_TRUE(wait_until([&] {
                    const auto minimized = main->is_minimized();
                    return minimized && *minimized;
                }));
                EXPECT_TRUE(shell.inspect(main->id())->visible) << "minimized is not hidden";
            }
            close_main(shell, *main);
        });
        // Maximizing changes only the flag: the file still holds 150, 120 and 1200 by 800, the
        // place to return to. Minimizing leaves no trace, so that case expects the same text as
        // the normal one.
        WindowBounds written = normal;
        written.maximized = c.maximized;
        EXPECT_EQ(read_file(settings_file()), app::settings_text(written));
        EXPECT_FALSE(std::filesystem::exists(settings_file().string() + ".tmp"));

        EXPECT_TRUE(start_again("SecondStart.OpensAtTheSavedPlacement", {.bounds = written}));
    }
}

// The second start of the test above, in a process of its own.
TEST_F(SecondStart, OpensAtTheSavedPlacement) {
    ASSERT_TRUE(handed.bounds) << "where the window was left";
    WindowBounds normal = *handed.bounds;
    // A maximized window does not show its normal bounds, so the test first waits for that state,
    // then undoes it and compares with the flag cleared.
    normal.maximized = false;
    run([&](TestShell& shell) {
        const auto main = open_main(shell);
        ASSERT_TRUE(main);
        if (handed.bounds->maximized) {
            ASSERT_TRUE(wait_until([&] { return shell.inspect(main->id())->maximized; }));
            ASSERT_TRUE(shell.unmaximize(main->id()));
        }
        EXPECT_TRUE(wait_until([&] { return placed_at(shell, *main, normal); }))
            << "at " << shell.inspect(main->id())->x << "," << shell.inspect(main->id())->y << " size "
            << shell.inspect(main->id())->width << "x" << shell.inspect(main->id())->height;
    });
}

TEST_F(WindowSettings, AReadOnlySettingsFolderKeepsTheOldFile) {
    const std::string old_text = R"({"bounds":{"x":100,"y":80,"width":1000,"height":700}})";
    const auto file = settings_file();
    std::filesystem::create_directories(file.parent_path());
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // permissions change.
    std::ofstream(file) << old_text;
    namespace fs = std::filesystem;
    // Readable and searchable by everyone, writable by no one.
    const auto open = fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec;
    const auto read_only =
        fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read | fs::perms::others_exec;
    // The unprivileged identity used below must be able to search each folder on the way to the
    // file; otherwise the save would fail for another reason than the read-only folder.
    fs::permissions(sandbox.root(), open);
    fs::permissions(sandbox.root() / "config", open);
    // Creating, renaming and deleting entries depend on the folder's write permission, not the
    // file's, so this is what stops a replacement file.
    fs::permissions(file.parent_path(), read_only);
    fs::permissions(file, fs::perms::owner_read | fs::perms::others_read);

    run([&](TestShell& shell) {
        const auto main = open_main(shell);
        ASSERT_TRUE(main);
        ASSERT_TRUE(wait_until([&] { return placed_at(shell, *main, {100, 80, 1000, 700, false}); }));
        place(shell, *main, {200, 150, 1100, 750, false});
        // Permission bits do not bind root: the save runs under an unprivileged file-system identity.
        const bool root = ::geteuid() == 0;
        // On Linux setfsuid changes only the calling thread, so it is posted to the shell rather
        // than called here. It has to come before the close, which brings on the save, and is
        // undone after it.
        if (root) shell.post([] { ::setfsuid(65534); });
        close_main(shell, *main);
        if (root) shell.post([] { ::setfsuid(0); });
        const auto desktop = shell->state<app::Desktop>();
        std::lock_guard lock(desktop->saved_bounds_mutex);
        EXPECT_EQ(desktop->saved_bounds, (WindowBounds{200, 150, 1100, 750, false})) << "kept in memory";
    });
    EXPECT_EQ(read_file(file), old_text);
    EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
    // Without write permission on the folder, an ordinary user could not delete the file in it
    // afterwards.
    fs::permissions(file.parent_path(), fs::perms::owner_all);
}

TEST_F(WindowSettings, APositionOnAScreenThatIsGoneOpensCentred) {
    const auto file = settings_file();
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << R"({"bounds":{"x":5000,"y":100,"width":1200,"height":800}})";
    run([&](TestShell& shell) {
        const auto main = open_main(shell);
        ASSERT_TRUE(main);
        EXPECT_TRUE(wait_until([&] {
            // On a screen of 1920 by 1080 this gives x 360 and y 140. The saved size is kept; only
            // the position is replaced.
            return placed_at(shell, *main, {(1920 - 1200) / 2, (1080 - 800) / 2, 1200, 800});
        }));
    });
}

// A cookie store that is a folder is left alone: the program starts signed out, and a sign-in still
// works for the run.
TEST_F(WindowSettings, ACookieStoreThatIsNoFileStartsSignedOut) {
    const auto odd = sandbox.root() / "data" / "com.quillon.desktop" / "web" / "cookies.sqlite";
    std::filesystem::create_directories(odd);
    // A file inside shows whether the folder was emptied or made anew, which its mere existence at
    // the end would not.
    std::ofstream(odd / "kept") << "the user's";
    EXPECT_EQ(run([&](TestShell& shell) {
                  ASSERT_TRUE(wait_sign_in_page(shell));
                  EXPECT_TRUE(sign_in(shell, service));
              }),
              0);
    EXPECT_TRUE(std::filesystem::is_directory(odd));
    EXPECT_EQ(read_file(odd / "kept"), "the user's");
}

}  // namespace
}  // namespace karvo::e2e
