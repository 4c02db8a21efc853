/*
 * Runs start-up and the second-instance handler against a MemoryShell, which logs window requests
 * and holds background tasks until run_tasks is called. The tests prepare the shell, make the
 * call, then compare the log with the Desktop state that the shell manages. Because tasks wait,
 * the state can be examined between start_up returning and the saved-session check finishing.
 * clear_log separates the requests made by the setup from those under test.
 */
#include "app/startup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/desktop.hpp"
#include "app/windows.hpp"
#include "fixture.hpp"

namespace karvo::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The default argument is evaluated at each call, so every config() gets a client of its own and
// no requests carry over between cases. A test that passes its own client can read that client's
// settings and requests afterwards.
app::AppConfig config(std::shared_ptr<test::ScriptedHttpClient> http = std::make_shared<test::ScriptedHttpClient>()) {
    app::AppConfig config{test_server, ""};
    config.connect_http = test::connector(std::move(http));
    return config;
}

TEST(StartUp, BuildsTheStateThenChecksTheSavedSessionBeforeAnyWindow) {
    MemoryShell shell;
    const auto dir = std::filesystem::temp_directory_path() / "karvo-startup-test";
    // A failed ASSERT returns from the test before the clean-up at its end, so leftovers of an
    // earlier run are removed first.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "app");
    std::filesystem::create_directories(dir / "user" / "Quillon");
    // The temporary stream is destroyed at the end of the statement, which closes the file before
    // start_up reads it. The app folder stays empty, so the saved bounds expected below can only
    // come from the user folder.
    std::ofstream(dir / "user" / "Quillon" / "settings.json") << R"({"bounds":{"width":1000,"height":700}})";
    shell.set_config_dirs(dir / "app", dir / "user");

    const auto http = std::make_shared<test::ScriptedHttpClient>();
    ASSERT_TRUE(app::start_up(shell, config(http)));
    const auto desktop = shell.state<app::Desktop>();
    ASSERT_TRUE(desktop);
    EXPECT_EQ(desktop->server, test_server);
    EXPECT_EQ(desktop->api.base, test_server);
    EXPECT_EQ(desktop->api.http, http) << "the client the platform made";
    const auto made_with = http->settings();
    ASSERT_TRUE(made_with);
    EXPECT_EQ(made_with->base, test_server);
    EXPECT_EQ(made_with->user_agent, "Karvo-Desktop/0.3.0");
    EXPECT_EQ(made_with->timeout, std::chrono::seconds(20));
    EXPECT_EQ(made_with->extra_ca_pem, "");
    // The path that is kept lies in the app folder even though the bounds were read from the user
    // folder: the fallback is used for reading only.
    EXPECT_EQ(desktop->settings_path, dir / "app" / "settings.json");
    EXPECT_EQ(desktop->saved_bounds, (app::WindowBounds{std::nullopt, std::nullopt, 1000, 700, false}))
        << "read from the fallback file";
    EXPECT_FALSE(desktop->main_bounds);
    EXPECT_TRUE(desktop->session_check_pending);
    EXPECT_FALSE(desktop->web_sign_in);
    EXPECT_EQ(desktop->popup_counter, 1u);
    EXPECT_EQ(shell.window_count(), 0u) << "which window opens follows from the check";
    EXPECT_EQ(shell.pending_tasks(), 1u) << "the saved-session check runs in the background";

    // No cookies: the check opens the sign-in window without asking the service.
    shell.run_tasks();
    EXPECT_FALSE(desktop->session_check_pending);
    EXPECT_THAT(shell.log(), ElementsAre("cookies", "build login builtin:login.html"));
    EXPECT_THAT(http->requests(), IsEmpty());
    std::filesystem::remove_all(dir);
}

// Each case breaks one step, either a shell request or the making of the HTTP client. The error
// must name the step, and neither a window nor a queued task may remain.
TEST(StartUp, Failures) {
    struct Case {
        const char* name;
        std::optional<Request> failing;
        bool client_fails;
        // Only the beginning is compared, so text after it may vary. In the client case it is the
        // prefix "HTTP client: " followed by the connector's own message.
        const char* message_start;
    };
    const Case cases[] = {
        {"no configuration folder", Request::AppConfigDir, false, "no configuration folder"},
        {"HTTP client not built", std::nullopt, true, "HTTP client: the extra CA certificate is not a PEM certificate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryShell shell;
        if (c.failing) shell.refuse(*c.failing);
        app::AppConfig failing = config();
        if (c.client_fails)
            failing.connect_http = test::failing_connector("the extra CA certificate is not a PEM certificate");
        const auto started = app::start_up(shell, failing);
        ASSERT_FALSE(started);
        EXPECT_THAT(started.error().message, StartsWith(c.message_start));
        EXPECT_EQ(shell.window_count(), 0u);
        EXPECT_EQ(shell.pending_tasks(), 0u);
    }
}

TEST(StartUp, TheMainWindowRevealsItselfAfterTheConfiguredDelay) {
    struct Case {
        const char* name;
        app::AppConfig config;
        const char* sleep;
    };
    app::AppConfig shortened = config();
    shortened.main_reveal_delay = std::chrono::milliseconds(1500);
    const Case cases[] = {
        {"as main.cpp fills it", config(), "sleep 8000ms"},
        {"shortened by a test", shortened, "sleep 1500ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryShell shell;
        ASSERT_TRUE(app::start_up(shell, c.config));
        shell.run_tasks();  // the saved-session check
        ASSERT_TRUE(app::open_main_window(shell, "/"));
        // Drops the entries of the session check and of building the main window, so that the log
        // then holds the reveal task alone.
        shell.clear_log();
        shell.run_tasks();
        EXPECT_THAT(shell.log(), ElementsAre(c.sleep, "is_visible main", "show main"));
    }
}

// Compare with the refused AppConfigDir in Failures, which stops start-up; a refused UserConfigDir
// must not.
TEST(StartUp, AMissingUserFolderOnlyMeansNoFallback) {
    MemoryShell shell;
    shell.refuse(Request::UserConfigDir);
    EXPECT_TRUE(app::start_up(shell, config()));
}

TEST(SecondInstance, BringsForwardTheMainWindowElseTheSignInWindow) {
    MemoryShell shell;
    manage_desktop(shell);
    app::on_second_instance(shell);
    EXPECT_THAT(shell.log(), IsEmpty()) << "no window: nothing to do";

    ASSERT_TRUE(shell.build_window(shell::WindowBuilder("login", shell::BuiltinPage{}).visible(false).spec()));
    shell.clear_log();
    // An empty log proves the waiting only while this flag is set, so the precondition is asserted
    // first.
    ASSERT_TRUE(shell.state<app::Desktop>()->session_check_pending);
    app::on_second_instance(shell);
    EXPECT_THAT(shell.log(), IsEmpty()) << "a sign-in window waits for the saved-sign-in check";
    ASSERT_TRUE(shell.build_window(shell::WindowBuilder("main", shell::NoPage{}).visible(false).spec()));
    shell.clear_log();
    app::on_second_instance(shell);
    EXPECT_THAT(shell.log(), IsEmpty()) << "so does a main window made ready while the check runs";
    EXPECT_FALSE(shell.record("login")->visible);
    EXPECT_FALSE(shell.record("main")->visible);

    // Ends the check by hand and closes the main window, leaving the sign-in window as the only
    // one to bring forward.
    shell.state<app::Desktop>()->session_check_pending = false;
    ASSERT_TRUE(shell.window("main")->close());
    shell.clear_log();
    app::on_second_instance(shell);
    EXPECT_THAT(shell.log(), ElementsAre("unminimize login", "show login", "focus login"));

    // Both windows exist again, so the main one must win. Refused requests still appear in the
    // log, which shows that focus is requested even after the first two fail.
    ASSERT_TRUE(shell.build_window(shell::WindowBuilder("main", shell::BuiltinPage{}).visible(false).spec()));
    shell.refuse(Request::Unminimize);
    shell.refuse(Request::Show);
    shell.clear_log();
    app::on_second_instance(shell);
    EXPECT_THAT(shell.log(), ElementsAre("unminimize main", "show main", "focus main")) << "errors are ignored";
}

}  // namespace
}  // namespace karvo::testing
