#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "harness.hpp"

namespace karvo::e2e {
namespace {

using Session = ProgramTest;

namespace demo = devservice;

TEST_F(Session, TheWebViewCarriesTheSignInAndKeepsItForTheNextStart) {
    const std::string start = start_path_of(demo::plain_account);
    run([&](TestShell& shell) {
        ASSERT_TRUE(sign_in(shell, service));
        // The wait is for the request, not for a window: the loop below needs at least one log
        // entry with this path, or it would check nothing.
        ASSERT_TRUE(wait_until([&] { return service->count(start) > 0; }));
        for (const auto& request : service->requests()) {
            if (request.path != start) continue;
            const auto cookie = request.headers.find("cookie");
            ASSERT_NE(cookie, request.headers.end()) << "the main window's first load carries the session";
            // The equals sign ends the match at the full name, so a cookie whose longer name
            // merely begins the same way does not count.
            EXPECT_NE(cookie->second.find(std::string(demo::session_cookie_name) + "="), std::string::npos);
            break;
        }
    });

    // The program starts again, in a new process on the same folders.
    service->clear_requests();
    EXPECT_TRUE(start_again("SecondStart.OpensTheSavedStartPathDirectly", {.start_path = start}));
    // The log was cleared just before the second start, so this count is that start's alone.
    EXPECT_EQ(service->count("/api/me"), 1u) << "the saved sign-in was tried once";
}

// The second half of the test above, run in its own process.
TEST_F(SecondStart, OpensTheSavedStartPathDirectly) {
    const std::string start = handed.start_path;
    bool sign_in_shown = false;
    run([&](TestShell& shell) {
        ASSERT_TRUE(wait_until([&] {
            if (const auto login = shell.window("login"); login && shell.inspect(login->id()).value_or(test::WindowInfo{}).visible)
                sign_in_shown = true;
            const auto main = shell.window("main");
            if (!main) return false;
            const auto url = main->url();
            const auto info = shell.inspect(main->id());
            return url && url->str() == origin + start && info && info->visible;
        }));
        EXPECT_FALSE(shell.window("login"));
        // The page runs in the web process started with the engine, and the navigation that started
        // it left nothing to go back to.
        EXPECT_EQ(web_processes().size(), 1u);
        const auto main = shell.window("main");
        ASSERT_TRUE(main);
        EXPECT_EQ(script(shell, *main, "return history.length;"), "1");
    });
    EXPECT_FALSE(sign_in_shown);
}

TEST_F(Session, AStoredSessionTheServiceRefusesLeadsToTheSignInWindow) {
    run([&](TestShell& shell) { ASSERT_TRUE(sign_in(shell, service)); });
    devservice::Rule refuse;
    refuse.status = 401;
    // Set only after the first run, whose own sign-in must succeed to leave a stored session
    // behind.
    service->set_rule("/api/me", refuse);
    service->clear_requests();
    EXPECT_TRUE(start_again("SecondStart.ShowsTheSignInWindow"));
    EXPECT_EQ(service->count("/api/me"), 1u);
    // The main window made while the service was asked never loads a page of the refused sign-in.
    for (const auto& request : service->requests()) {
        EXPECT_TRUE(request.path.starts_with("/api/")) << request.path << " was asked for";
    }
}

TEST_F(SecondStart, ShowsTheSignInWindow) {
    bool main_shown = false;
    run([&](TestShell& shell) {
        std::optional<shell::Window> login;
        ASSERT_TRUE(wait_until([&] {
            // A window can close between the two questions.
            if (const auto main = shell.window("main")) {
                const auto info = shell.inspect(main->id());
                if (info && info->visible) main_shown = true;
            }
            login = shell.window("login");
            if (!login) return false;
            const auto info = shell.inspect(login->id());
            return info && info->visible;
        }));
        // A main window may exist hidden while the session is being asked about, but once the
        // sign-in window shows it must be gone altogether.
        EXPECT_FALSE(shell.window("main"));
    });
    EXPECT_FALSE(main_shown);
}

// Whether `secret` occurs in `text`. A code of digits alone counts only where no digit stands
// beside it: a six-digit code would otherwise turn up by chance in any longer number.
bool holds(const std::string& text, const std::string& secret) {
    const bool digits = std::all_of(secret.begin(), secret.end(), [](char c) { return c >= '0' && c <= '9'; });
    // A refused match does not end the search. With the secret 123456 in "9123456 123456", the
    // match at 1 has a 9 before it and is passed over; the match at 8 follows a space and ends the
    // text, so the result is true.
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 1)) {
        if (!digits) return true;
        // A position past the end counts as no digit. The caller tests at == 0 first, because at -
        // 1 would wrap round to a huge index there.
        const auto digit_at = [&](std::size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
        if ((at == 0 || !digit_at(at - 1)) && !digit_at(at + secret.size())) return true;
    }
    return false;
}

TEST_F(Session, TheSignInsSecretsReachOnlyTheirOwnRequests) {
    const auto& account = demo::two_step_account;
    for (const bool recovery : {false, true}) {
        SCOPED_TRACE(recovery ? "recovery code" : "authenticator code");
        start_afresh();
        const std::string email(account.email), password(account.password);
        std::string code;
        // Capturing starts before the run and is read after it, so start-up and shutdown output
        // are both searched. GoogleTest allows one capture of a stream at a time, so each pass
        // ends its own.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        run([&](TestShell& shell) {
            const auto login = wait_sign_in_page(shell);
            ASSERT_TRUE(login);
            // The page's own forms carry the secrets, as when the user types them.
            const auto fill = [&](const std::string& field, const std::string& value) {
                // dump() yields a quoted, escaped literal that JavaScript reads too, so a quote or
                // backslash in a password cannot break the script.
                return "document.getElementById('" + field + "').value = " + nlohmann::json(value).dump() + ";";
            };
            script(shell, *login,
                   fill("email", email) + fill("password", password) +
                       "document.getElementById('signin-form').requestSubmit(); return true;");
            ASSERT_TRUE(wait_until(
                [&] { return script(shell, *login, "return document.getElementById('mfa').hidden;") == "false"; }));
            if (recovery) script(shell, *login, "document.getElementById('mfa-kind').click(); return true;");
            // Computed only when the page asks for it, since a time-based code soon expires. The
            // variable lives outside the run because the searches below need it.
            code = recovery ? std::string(account.recovery_codes[0])
                            : demo::totp_code(account.totp_secret, std::chrono::system_clock::now());
            // The timeout lets the script return its value before the submit, which on success
            // closes the window the script runs in.
            script(shell, *login,
                   fill("code", code) +
                       "setTimeout(() => document.getElementById('mfa-form').requestSubmit()); return true;");
            const auto main = wait_for_window(shell, "main");
            ASSERT_TRUE(main);
            ASSERT_TRUE(wait_until([&] { return !shell.window("login") && !shell.inspect(main->id())->loading; }));
            EXPECT_EQ(main->url()->path(), start_path_of(account));
            // The program ends as the user ends it, writing what it keeps.
            close_as_the_user_does(shell, *main);
        });
        const std::string output = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        // A failed assertion inside the run leaves only the lambda, so code may still be empty
        // here, and a search for an empty string would say nothing.
        ASSERT_FALSE(code.empty());

        // Each secret goes into the body of its own request and nowhere else.
        const std::pair<std::string, std::string> secrets[] = {
            {email, "/api/auth/login"},
            {password, "/api/auth/login"},
            {code, recovery ? "/api/auth/mfa/recovery/verify" : "/api/auth/mfa/totp/verify"},
        };
        for (const auto& [secret, request_path] : secrets) {
            SCOPED_TRACE(secret);
            EXPECT_FALSE(holds(output, secret)) << "in the program's output";
            std::size_t files = 0;
            for (const auto& entry : std::filesystem::recursive_directory_iterator(sandbox.root())) {
                if (!entry.is_regular_file()) continue;
                ++files;
                EXPECT_FALSE(holds(read_file(entry.path()), secret)) << "in " << entry.path();
            }
            EXPECT_GT(files, 0u) << "the program's files were searched";
            std::size_t carrying = 0;
            for (const auto& request : service->requests()) {
                // The question mark also keeps digits apart: a path ending in 1 joined directly to
                // a query of 234567 would read as one longer number and hide the code.
                EXPECT_FALSE(holds(request.path + "?" + request.query, secret)) << request.path;
                for (const auto& [name, value] : request.headers) EXPECT_FALSE(holds(value, secret)) << name;
                if (holds(request.body, secret)) {
                    ++carrying;
                    EXPECT_EQ(request.path, request_path);
                }
            }
            // Zero would mean that the search cannot recognise the secret as sent, and then the
            // checks above would prove nothing.
            EXPECT_EQ(carrying, 1u);
        }
    }
}

}  // namespace
}  // namespace karvo::e2e
