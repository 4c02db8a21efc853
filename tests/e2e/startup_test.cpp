#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "harness.hpp"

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
        EXPECT_EQ(info->x, (1920 - 440) / 2);
        EXPECT_EQ(info->y, (1080 - 600) / 2);
        EXPECT_FALSE(info->resizable);
        EXPECT_FALSE(info->maximizable);
        EXPECT_TRUE(wait_until(
            [&] { return script(shell, *login, "return location.href") == "\"app://localhost/login.html\""; }));
        EXPECT_FALSE(shell.window("main")) << "no saved sign-in, so no main window";

        // The window manager offers no maximizing for it.
        ASSERT_TRUE(shell.maximize(login->id()));
        std::this_thread::sleep_for(500ms);  // give the window manager time to (wrongly) act
        EXPECT_FALSE(shell.inspect(login->id())->maximized);
        EXPECT_EQ(shell.inspect(login->id())->width, 440);
    });
    EXPECT_EQ(code, 0);
}

TEST_F(StartUp, EndsWithCodeZeroWhenTheLastWindowCloses) {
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
        ASSERT_TRUE(shell.hide(login->id()));
        ASSERT_TRUE(wait_until([&] { return !shell.inspect(login->id())->visible; }));

        pid_t pid = 0;
        char program[] = KARVO_DESKTOP_EXE;
        char* argv[] = {program, nullptr};
        ASSERT_EQ(posix_spawn(&pid, program, nullptr, nullptr, argv, environ), 0);
        int status = 0;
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
