// However a run ends, the sign-in the service gave stays for the next start (or, after a
// sign-out, stays gone), with a service whose session cookie has no expiry, as many web frameworks
// set it. The run under test is a process of its own, on a display of its own, so that it can be
// ended the ways a desktop ends programs: the user closes the window, the session's service
// manager sends SIGTERM, a terminal SIGHUP or SIGINT, the session manager ends the session, the
// display server goes away, or everything is killed at once.

#include <gtest/gtest.h>
#include <gio/gio.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "harness.hpp"
#include "view/kept_session.hpp"

extern char** environ;

namespace karvo::e2e {
namespace {

namespace demo = devservice;

const std::string session_name(demo::session_cookie_name);
const std::string start_path = start_path_of(demo::plain_account);

// What the run under test is told, through its environment.
constexpr const char* sandbox_variable = "KARVO_E2E_ENDING_SANDBOX";
constexpr const char* service_variable = "KARVO_E2E_ENDING_SERVICE";
constexpr const char* ending_variable = "KARVO_E2E_ENDING";
constexpr const char* story_variable = "KARVO_E2E_ENDING_STORY";

// How the run under test ends. The first few it carries out itself, as the user or the desktop
// would; the rest come from outside.
enum class Ending { WindowClosed, SessionManager, Term, Hangup, Interrupt, DisplayGone, KillAll };

struct EndingCase {
    Ending ending;
    std::string name;
    bool orderly;  // the program ends by itself, with exit status 0, having saved the main window's placement
};

// As test names show it.
void PrintTo(const EndingCase& ending, std::ostream* os) { *os << ending.name; }

const EndingCase endings[] = {
    {Ending::WindowClosed, "the user closes the window", true},
    {Ending::SessionManager, "the session manager ends the session", true},
    {Ending::Term, "SIGTERM", true},
    {Ending::Hangup, "SIGHUP", true},
    {Ending::Interrupt, "SIGINT", true},
    {Ending::DisplayGone, "the display server goes away", false},
    {Ending::KillAll, "SIGKILL of the whole process group", false},
};

// What the run under test does before it is ended.
// AtTheCheck: a start with that saved sign-in, ended while the service is still being asked about it.
enum class Story { SignedIn, SignedOut, Renewed, AtTheCheck };

// The kept copy of the session cookie, as the store would send it under the copies' own path.
std::optional<Cookie> kept_copy(const shell::Window& window, const std::string& origin) {
    const auto cookies =
        window.cookies(*Url::parse(origin + std::string(view::kept_path_prefix) + "/"));
    if (!cookies) return std::nullopt;
    for (const Cookie& cookie : *cookies) {
        if (cookie.name == std::string(view::kept_name_prefix) + session_name) return cookie;
    }
    return std::nullopt;
}

std::optional<Cookie> session_cookie(const shell::Window& window, const std::string& origin) {
    const auto cookies = window.cookies(*Url::parse(origin + "/"));
    if (!cookies) return std::nullopt;
    for (const Cookie& cookie : *cookies) {
        if (cookie.name == session_name) return cookie;
    }
    return std::nullopt;
}

// A display of its own for the run under test: an X server the test can take away.
class Display {
public:
    Display() {
        int pipe_ends[2];
        if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return;
        // The server's end, and only that, reaches the server, under a number of its own.
        constexpr int server_end = 63;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], server_end);
        std::string server_end_text = std::to_string(server_end);
        char* argv[] = {const_cast<char*>("Xvfb"), const_cast<char*>("-displayfd"), server_end_text.data(),
                        const_cast<char*>("-screen"), const_cast<char*>("0"), const_cast<char*>("1280x1024x24"),
                        const_cast<char*>("-nolisten"), const_cast<char*>("tcp"), nullptr};
        const bool spawned = posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, argv, environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe_ends[1]);
        if (!spawned) m_pid = 0;
        // The server writes its display number and a line end once it accepts connections.
        std::string text;
        char buffer[32];
        while (spawned && text.find('\n') == std::string::npos) {
            const ssize_t got = ::read(pipe_ends[0], buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            text.append(buffer, std::size_t(got));
        }
        ::close(pipe_ends[0]);
        const auto end = text.find_first_not_of("0123456789");
        if (end != 0 && !text.empty()) m_name = ":" + text.substr(0, end);
    }
    ~Display() { go_away(); }
    const std::string& name() const { return m_name; }
    void go_away() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = 0;
    }

private:
    pid_t m_pid = 0;
    std::string m_name;
};

// The settings file under the folders at `root`, once the program has written it.
std::optional<std::filesystem::path> settings_file_in(const std::filesystem::path& root) {
    const auto config = root / "config";
    if (!std::filesystem::exists(config)) return std::nullopt;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(config)) {
        if (entry.path().filename() == "settings.json") return entry.path();
    }
    return std::nullopt;
}

// The run ends itself in these ways (EndingRun checks there what was saved before its end); the
// others come from outside, once the run said it is ready.
bool ended_by_the_run(Ending ending) { return ending == Ending::WindowClosed || ending == Ending::SessionManager; }

class EndingsTest : public ProgramTest, public testing::WithParamInterface<EndingCase> {
protected:
    // The run under test, started in a process group of its own on `display`, the engine's
    // processes included, as a desktop session starts programs; 0 when it could not start.
    pid_t spawn_run(const Display& display, Story story, Ending ending) {
        EXPECT_FALSE(display.name().empty()) << "no display for the run";
        std::vector<std::string> environment;
        for (char** entry = environ; *entry; ++entry) {
            if (std::string_view(*entry).starts_with("DISPLAY=")) continue;
            environment.emplace_back(*entry);
        }
        environment.push_back("DISPLAY=" + display.name());
        environment.push_back(std::string(sandbox_variable) + "=" + sandbox.root().string());
        environment.push_back(std::string(service_variable) + "=" + service->origin());
        environment.push_back(std::string(ending_variable) + "=" + std::to_string(int(ending)));
        environment.push_back(std::string(story_variable) + "=" + std::to_string(int(story)));
        std::vector<char*> envp;
        for (auto& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::string filter = "--gtest_filter=EndingRun.UntilEnded";
        std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        char* argv[] = {self.data(), filter.data(), nullptr};
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        pid_t pid = 0;
        const bool spawned = posix_spawn(&pid, self.c_str(), nullptr, &attributes, argv, envp.data()) == 0;
        posix_spawnattr_destroy(&attributes);
        if (!spawned) ADD_FAILURE() << "the run did not start";
        return spawned ? pid : 0;
    }

    // Runs the program in a process of its own until it has reached the story's state, ends it
    // the way given, and returns what it wrote when it got there (the session cookie's value).
    std::string run_and_end(Story story, const EndingCase& ending) {
        Display display;
        const std::filesystem::path ready = sandbox.root() / "ready";
        std::filesystem::remove(ready);
        const pid_t pid = spawn_run(display, story, ending.ending);
        if (pid == 0) return "";
        int status = 0;
        bool exited = false;
        const bool got_there = wait_until(
            [&] { return std::filesystem::exists(ready) || (exited = ::waitpid(pid, &status, WNOHANG) == pid); },
            120s);
        EXPECT_TRUE(got_there && !exited) << "the run did not get there";
        const std::string written = read_file(ready);
        if (!ended_by_the_run(ending.ending)) placement_saved_before_the_end = settings_file().has_value();
        if (got_there && !exited) {
            switch (ending.ending) {
                case Ending::WindowClosed:
                case Ending::SessionManager: break;  // the run does it
                case Ending::Term: ::kill(pid, SIGTERM); break;
                case Ending::Hangup: ::kill(pid, SIGHUP); break;
                case Ending::Interrupt: ::kill(pid, SIGINT); break;
                case Ending::DisplayGone: display.go_away(); break;
                case Ending::KillAll: ::kill(-pid, SIGKILL); break;
            }
            exited = wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 60s);
            EXPECT_TRUE(exited) << "the run did not end";
        }
        if (!exited) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        } else {
            ::kill(-pid, SIGKILL);  // whatever the run left behind of the engine's processes
        }
        if (ending.orderly) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << "exit status " << (WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        }
        return written;
    }

    bool placement_saved_before_the_end = false;

    std::optional<std::filesystem::path> settings_file() const { return settings_file_in(sandbox.root()); }
};


TEST_P(EndingsTest, ASignInOutlivesIt) {
    const EndingCase& ending = GetParam();
    start_afresh(service_options("localhost", {"", false}));
    const std::string session = run_and_end(Story::SignedIn, ending);
    EXPECT_FALSE(session.empty());
    if (ending.orderly) {
        EXPECT_FALSE(placement_saved_before_the_end);
        EXPECT_TRUE(settings_file()) << "the main window's placement is saved at the end";
    }
    service->clear_requests();
    EXPECT_TRUE(start_again("SecondStart.OpensTheSavedStartPathDirectly", {.start_path = start_path}));
    EXPECT_EQ(sessions_sent(*service, "/api/me"), std::vector<std::string>{session});
}

TEST_P(EndingsTest, ASignOutOutlivesItToo) {
    start_afresh(service_options("localhost", {"", false}));
    run_and_end(Story::SignedOut, GetParam());
    service->clear_requests();
    EXPECT_TRUE(start_again("SecondStart.ShowsTheSignInWindow"));
    EXPECT_EQ(service->count("/api/me"), 0u) << "no saved sign-in to try";
}

INSTANTIATE_TEST_SUITE_P(Endings, EndingsTest, testing::ValuesIn(endings), [](const auto& info) {
    std::string name;
    for (const char c : info.param.name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
});

// A session ending the run while it still asks the service about the saved sign-in, with the main
// window built beside the question: the run ends at once and in order, and shows and loads nothing.
using EndingAtTheCheck = EndingsTest;

TEST_F(EndingAtTheCheck, SIGTERMWhileTheServiceIsAskedEndsTheRunAtOnce) {
    start_afresh(service_options("localhost", {"", false}));
    ASSERT_FALSE(run_and_end(Story::SignedIn, endings[0]).empty());
    devservice::Rule slow;
    slow.delay = 60s;
    service->set_rule("/api/me", slow);
    service->clear_requests();
    Display display;
    const pid_t pid = spawn_run(display, Story::AtTheCheck, Ending::Term);
    ASSERT_NE(pid, 0);
    int status = 0;
    ASSERT_TRUE(wait_until([&] { return service->count("/api/me") > 0; }, 60s)) << "the service was not asked";
    std::this_thread::sleep_for(500ms);  // the main window's creation, which goes on beside the question
    ::kill(pid, SIGTERM);
    const bool exited = wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 15s);
    if (!exited) ::waitpid(pid, &status, 0);
    ::kill(-pid, SIGKILL);  // whatever the run left behind of the engine's processes
    EXPECT_TRUE(exited) << "the run waited for the service's answer";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "exit status " << (WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    EXPECT_EQ(service->count(start_path), 0u) << "a page of the unconfirmed sign-in was loaded";
}

using RenewedSession = EndingsTest;

TEST_F(RenewedSession, SurvivesAKillOfEverythingAndTheOldOneStaysGone) {
    start_afresh(service_options("localhost", {"", false}));
    const std::string renewed = run_and_end(Story::Renewed, endings[std::size(endings) - 1]);
    ASSERT_FALSE(renewed.empty());
    service->clear_requests();
    EXPECT_TRUE(start_again("SecondStart.OpensTheSavedStartPathDirectly", {.start_path = start_path}));
    EXPECT_EQ(sessions_sent(*service, "/api/me"), std::vector<std::string>{renewed});
}

// The run under test, in a process of its own (EndingsTest::run_and_end): signs in (and out, or
// renews its session) and, once the store holds what the next start needs, says so in the file
// "ready" with the session cookie's value. Then it waits for its end. It ends the process with the
// program's exit status. Skipped when run on its own.
TEST(EndingRun, UntilEnded) {
    const char* root = std::getenv(sandbox_variable);
    if (root == nullptr) GTEST_SKIP() << "runs as part of another test";
    const Sandbox sandbox{std::filesystem::path(root)};
    const std::string origin = std::getenv(service_variable);
    const auto ending = Ending(std::atoi(std::getenv(ending_variable)));
    const auto story = Story(std::atoi(std::getenv(story_variable)));
    if (story == Story::AtTheCheck) {
        // Ended before the check has opened a window: nothing is driven.
        const int code = run_failing_start(app_config_for(origin));
        std::fflush(nullptr);
        std::_Exit(testing::Test::HasFailure() ? 99 : code);
    }
    const int code = run_program(app_config_for(origin), [&](TestShell& shell) {
        const auto login = wait_sign_in_page(shell);
        ASSERT_TRUE(login);
        script(shell, *login,
               "setTimeout(() => window.__KARVO_INTERNALS__.invoke('login_submit', {email: " +
                   nlohmann::json(std::string(demo::plain_account.email)).dump() +
                   ", password: " + nlohmann::json(std::string(demo::plain_account.password)).dump() +
                   "})); return true;");
        const auto main = wait_for_window(shell, "main");
        ASSERT_TRUE(main);
        ASSERT_TRUE(wait_until([&] {
            const auto url = main->url();
            return url && url->str() == origin + start_path && wait_loaded(shell, *main, 0s) && !shell.window("login");
        }));
        // The store keeps the session cookie as it is now.
        const auto kept_as_it_is = [&](const shell::Window& window) {
            const auto session = session_cookie(window, origin);
            const auto copy = kept_copy(window, origin);
            return session && copy && copy->value == session->value;
        };
        ASSERT_TRUE(wait_until([&] { return kept_as_it_is(*main); }));
        auto session = session_cookie(*main, origin);
        ASSERT_TRUE(session);
        EXPECT_FALSE(session->expires) << "the service's cookie ends with the browser session";
        std::optional<shell::Window> last = main;
        if (story == Story::Renewed) {
            EXPECT_EQ(script(shell, *main, "return (await fetch('/session/renew')).status;"), "200");
            ASSERT_TRUE(wait_until([&] {
                const auto now = session_cookie(*main, origin);
                return now && now->value != session->value && kept_as_it_is(*main);
            }));
            session = session_cookie(*main, origin);
        }
        if (story == Story::SignedOut) {
            script(shell, *main, "setTimeout(() => document.getElementById('sign-out').click()); return true;");
            ASSERT_TRUE(wait_until([&] { return !shell.window("main"); }));
            last = wait_sign_in_page(shell);
            ASSERT_TRUE(last);
            // Gone, the copy with it.
            ASSERT_TRUE(wait_until([&] { return !session_cookie(*last, origin) && !kept_copy(*last, origin); }));
        }
        // The main window's placement is saved when it closes (at the end, or at a sign-out), not before.
        if (story != Story::SignedOut) {
            EXPECT_FALSE(settings_file_in(root)) << "the placement was saved before the end";
        }
        {
            std::ofstream(std::filesystem::path(root) / "ready.part") << session->value;
            std::filesystem::rename(std::filesystem::path(root) / "ready.part", std::filesystem::path(root) / "ready");
        }
        if (ending == Ending::WindowClosed) {
            ASSERT_TRUE(last->close());
        }
        if (ending == Ending::SessionManager) {
            shell.post([] { g_signal_emit_by_name(g_application_get_default(), "query-end"); });
        }
        EXPECT_TRUE(wait_until([&] { return program_ended(shell); }, 90s)) << "the run was not ended";
    });
    std::fflush(nullptr);
    std::_Exit(testing::Test::HasFailure() ? 99 : code);
}

}  // namespace
}  // namespace karvo::e2e
