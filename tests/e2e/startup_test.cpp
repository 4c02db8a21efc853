/*
 * Starts the program in a test process and checks how a start goes and how it ends: the sign-in
 * window's place and size, the exit code after the last window closes, a second start that defers
 * to the running one, activation over D-Bus, and a start that fails. Lambdas passed to run() drive
 * the live program through a TestShell, and run() returns the exit code. The D-Bus case spans two
 * tests: the first signs in and hands the start path to the second, which start_again() runs in a
 * process of its own. There a separate thread plays the desktop.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "build_config.hpp"
#include "harness.hpp"

// POSIX leaves it to the program to declare environ. The spawned second start is given it so that
// it inherits this process's environment.
extern char** environ;

namespace karvo::e2e {
namespace {

using StartUp = ProgramTest;

TEST_F(StartUp, ShowsTheSignInWindowCentredAndFixedInSize) {
    const int code = run([&](TestShell& shell) {
        const auto login = wait_for_window(shell, "login");
        ASSERT_TRUE(login);
        ASSERT_TRUE(wait_visible(shell, *login));
        // The window manager places a window shortly after it is shown.
        wait_until([&] { return shell.inspect(login->id())->x != 0; }, 5s);
        const auto info = shell.inspect(login->id());
        ASSERT_TRUE(info);
        EXPECT_EQ(info->title, "Sign in to Karvo");
        EXPECT_EQ(info->width, 440);
        EXPECT_EQ(info->height, 600);
        // The expected place assumes a 1920 by 1080 screen: x is (1920 - 440) / 2 = 740 and y is
        // (1080 - 600) / 2 = 240.
        EXPECT_EQ(info->x, (1920 - 440) / 2);
        EXPECT_EQ(info->y, (1080 - 600) / 2);
        EXPECT_FALSE(info->resizable);
        EXPECT_FALSE(info->maximizable);
        // script() gives the result back as JSON, so a string arrives with its quotes, while the
        // number below arrives as a bare 1.
        EXPECT_TRUE(wait_until(
            [&] { return script(shell, *login, "return location.href") == "\"app://localhost/login.html\""; }));
        EXPECT_FALSE(shell.window("main")) << "no saved sign-in, so no main window";
        // Its page runs in the web process that started with the engine, with nothing before it.
        EXPECT_EQ(web_processes().size(), 1u);
        EXPECT_EQ(script(shell, *login, "return history.length;"), "1");

        // The window manager offers no maximizing for it.
        ASSERT_TRUE(shell.maximize(login->id()));
        std::this_thread::sleep_for(500ms);  // give the window manager time to (wrongly) act
        EXPECT_FALSE(shell.inspect(login->id())->maximized);
        EXPECT_EQ(shell.inspect(login->id())->width, 440);
    });
    EXPECT_EQ(code, 0);
}

TEST_F(StartUp, EndsWithCodeZeroWhenTheLastWindowCloses) {
    // Stays false if an assertion leaves the lambda early. The exit code alone would not show that
    // closing the window is what ended the program.
    bool ended_by_itself = false;
    const int code = run([&](TestShell& shell) {
        const auto login = wait_for_window(shell, "login");
        ASSERT_TRUE(login);
        ASSERT_TRUE(wait_visible(shell, *login));
        ASSERT_TRUE(login->close());
        ended_by_itself = wait_until([&] { return program_ended(shell); });
    });
    EXPECT_TRUE(ended_by_itself);
    EXPECT_EQ(code, 0);
}

TEST_F(StartUp, SecondStartHandsOverToTheRunningInstanceAndEndsWithZero) {
    const int code = run([&](TestShell& shell) {
        const auto login = wait_for_window(shell, "login");
        ASSERT_TRUE(login);
        ASSERT_TRUE(wait_visible(shell, *login));
        // Hidden first, so that its being visible later can only be the second start's doing.
        ASSERT_TRUE(shell.hide(login->id()));
        ASSERT_TRUE(wait_until([&] { return !shell.inspect(login->id())->visible; }));

        pid_t pid = 0;
        // A writable array, since argv takes pointers to non-const char; the list must end with a
        // null pointer.
        char program[] = KARVO_DESKTOP_EXE;
        char* argv[] = {program, nullptr};
        ASSERT_EQ(posix_spawn(&pid, program, nullptr, nullptr, argv, environ), 0);
        int status = 0;
        // With WNOHANG, waitpid returns 0 while the child runs and its pid once it has ended,
        // which also reaps it. Only a child not yet reaped may be killed below, as its pid is then
        // still its own.
        const bool exited = wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 30s);
        if (!exited) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        ASSERT_TRUE(exited) << "the second start kept running";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_TRUE(wait_visible(shell, *login)) << "the running instance did not bring its window forward";
        EXPECT_EQ(shell.window("login")->id(), login->id()) << "no second sign-in window";
    });
    EXPECT_EQ(code, 0);
}

// Calls Activate on the program's application name, as a desktop starts a D-Bus activatable
// entry, once the name is on the bus; `sent` turns true just before. True when it was answered.
bool activate_over_dbus(std::atomic<bool>& sent) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return false;
    const std::string name(build::identifier);
    // The object path is the name with slashes for dots: a.b.c becomes /a/b/c.
    std::string path = "/" + name;
    std::replace(path.begin(), path.end(), '.', '/');
    // No error is collected: a failed call shows as a null reply. A reply that is not null belongs
    // to the caller, who must unref it.
    const auto call = [&](const char* destination, const char* object, const char* interface, const char* method,
                          GVariant* parameters) {
        return g_dbus_connection_call_sync(bus, destination, object, interface, method, parameters, nullptr,
                                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    };
    const bool owned = wait_until([&] {
        GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                               g_variant_new("(s)", name.c_str()));
        // Keeps its value when the call fails, so a failed question counts as "not yet" and is
        // asked again.
        gboolean has_owner = FALSE;
        if (reply != nullptr) {
            g_variant_get(reply, "(b)", &has_owner);
            g_variant_unref(reply);
        }
        return has_owner != FALSE;
    });
    // Set before the call, which blocks until the answer: the driver may already be reading the
    // flag by then.
    sent = true;
    // The null builder makes an empty a{sv} dictionary. The arguments are built only when the call
    // is made, which takes over their floating reference.
    GVariant* reply = owned ? call(name.c_str(), path.c_str(), "org.freedesktop.Application", "Activate",
                                   g_variant_new("(a{sv})", nullptr))
                            : nullptr;
    if (reply != nullptr) g_variant_unref(reply);
    g_object_unref(bus);
    // The pointer is only compared with null here, not followed, so the unref above does no harm.
    return reply != nullptr;
}

TEST_F(StartUp, ADBusStartWithASavedSignInActivatesOnceAndNeverShowsTheSignInPage) {
    std::string start;
    run([&](TestShell& shell) {
        const auto main = sign_in(shell, service);
        ASSERT_TRUE(main);
        start = main->url()->path();
    });
    service->clear_requests();
    EXPECT_TRUE(start_again("SecondStart.ActivatedTwiceOverDBusOpensTheMainWindowOnly", {.start_path = start}));
    EXPECT_EQ(service->count("/api/me"), 1u) << "one start-up, one look-up of the saved sign-in";
}

// The second half of the test above, run in its own process: the program started as a D-Bus
// service, then activated twice in a row, the second time while the saved sign-in is checked.
TEST_F(SecondStart, ActivatedTwiceOverDBusOpensTheMainWindowOnly) {
    // Atomic because the driver reads it while the desktop thread may still be running. The two
    // plain variables that thread writes are read only after the join.
    std::atomic<bool> activation_sent{false};
    bool activated_twice = false;
    std::vector<int> before_activation;
    std::thread desktop([&] {
        // Before the program is asked for any window, the web process of its first one is starting.
        (void)wait_until([&] {
            before_activation = web_processes();
            return !before_activation.empty();
        });
        activated_twice = activate_over_dbus(activation_sent) && activate_over_dbus(activation_sent);
    });
    bool sign_in_shown = false;
    std::vector<int> with_main_window;
    run(
        [&](TestShell& shell) {
            // The driver starts once start-up has run: a service starts up only when activated.
            EXPECT_TRUE(activation_sent) << "the program started up before it was activated";
            ASSERT_TRUE(wait_until([&] {
                // Polled on every round and never reset, so even a brief showing is remembered. An
                // inspect that finds no window counts as not visible.
                if (const auto login = shell.window("login"); login && shell.inspect(login->id()).value_or(test::WindowInfo{}).visible)
                    sign_in_shown = true;
                const auto main = shell.window("main");
                if (!main) return false;
                const auto url = main->url();
                const auto info = shell.inspect(main->id());
                return url && url->str() == origin + handed.start_path && info && info->visible;
            }));
            EXPECT_FALSE(shell.window("login"));
            with_main_window = web_processes();
        },
        [](shell::gtk::ShellConfig& config) { config.arguments = {"--gapplication-service"}; });
    // Must come before the checks below, which read what the thread wrote.
    desktop.join();
    EXPECT_EQ(before_activation.size(), 1u) << "no web process started before the activation";
    // Compares process ids, not just how many there are: a replaced process would fail here too.
    EXPECT_EQ(with_main_window, before_activation) << "the main window's page runs in that process";
    EXPECT_TRUE(activated_twice);
    EXPECT_FALSE(sign_in_shown) << "a sign-in window showed in a start with a valid saved sign-in";
}

TEST_F(StartUp, EndsWithTheFatalMessageWhenTheConfigurationFolderIsUnknown) {
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("HOME");
    testing::internal::CaptureStderr();
    const int code = run_failing_start(service.app_config());
    const std::string output = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 101);
    EXPECT_TRUE(output.starts_with("error while running Karvo: ")) << output;
}

}  // namespace
}  // namespace karvo::e2e
