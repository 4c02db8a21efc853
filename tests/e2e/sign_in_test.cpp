/*
 * Works the sign-in page by typing, clicking and pressing keys, and judges the outcome by the
 * page's texts, the windows that open and the service's request log. Each test first waits for the
 * sign-in page. An accepted sign-in leads to the main window on the account's start path, while a
 * refused one leaves its message in signin-error and the window open. Answers that take time are
 * polled with wait_until. The value of script is JSON text, so expected values are written as
 * JSON, quotes included.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include "harness.hpp"

namespace karvo::e2e {
namespace {

using SignIn = ProgramTest;

using nlohmann::json;
namespace demo = devservice;

TEST_F(SignIn, WithPasswordOpensTheAccountsStartPageSignedIn) {
    run([&](TestShell& shell) {
        const auto login = wait_sign_in_page(shell);
        ASSERT_TRUE(login);
        sign_in_with(shell, *login, std::string(demo::plain_account.email), std::string(demo::plain_account.password));
        const auto main = main_window_at(shell, service, start_path_of(demo::plain_account));
        ASSERT_TRUE(main);
        // The title comes back as a JSON string with its quotes, so the expected name is dumped to
        // get the same form.
        EXPECT_EQ(script(shell, *main, "return document.title;"), json(demo::plain_account.org_name).dump())
            << "the service's own page for the signed-in user";
    });
}

TEST_F(SignIn, TwoStepWithAnAuthenticatorCodeOrARecoveryCode) {
    for (const bool recovery : {false, true}) {
        SCOPED_TRACE(recovery ? "recovery code" : "authenticator code");
        start_afresh();
        run([&](TestShell& shell) {
            const auto login = wait_sign_in_page(shell);
            ASSERT_TRUE(login);
            sign_in_with(shell, *login, std::string(demo::two_step_account.email),
                         std::string(demo::two_step_account.password));
            // The password step must be hidden before the second step is used, or the code could
            // be typed before its field is showing.
            ASSERT_TRUE(wait_until([&] { return text_of(shell, *login, "signin") == "<hidden>"; }));
            EXPECT_NE(text_of(shell, *login, "mfa"), "<hidden>");
            std::string code;
            if (recovery) {
                press_button(shell, *login, "mfa-kind");
                EXPECT_EQ(text_of(shell, *login, "mfa-label"), "Recovery code");
                code = std::string(demo::two_step_account.recovery_codes[0]);
            } else {
                // Taken at the last moment: a time-based code is good only for a short while, and
                // one computed before the password step could be stale.
                code = demo::totp_code(demo::two_step_account.totp_secret, std::chrono::system_clock::now());
            }
            // The spaces stand for a carelessly pasted code. The sign-in must still succeed, so
            // they may not count as part of it.
            ASSERT_TRUE(type_into(shell, *login, "code", " " + code + " "));
            // The two passes also cover both ways to submit: the recovery code goes by the button,
            // the authenticator code by the Return key.
            if (recovery) {
                click_and_leave(shell, *login, "mfa-submit");
            } else {
                ASSERT_TRUE(press_key("Return"));
            }
            ASSERT_TRUE(main_window_at(shell, service, start_path_of(demo::two_step_account)));
            EXPECT_EQ(service->count(recovery ? "/api/auth/mfa/recovery/verify" : "/api/auth/mfa/totp/verify"), 1u);
        });
    }
}

TEST_F(SignIn, ShowsTheServicesRefusalAndTheUnreachableService) {
    run([&](TestShell& shell) {
        const auto login = wait_sign_in_page(shell);
        ASSERT_TRUE(login);
        sign_in_with(shell, *login, std::string(demo::plain_account.email), "not the password");
        // Waiting for the refusal before the service stops makes sure that the next message
        // replaces this one and comes from the second attempt.
        EXPECT_TRUE(wait_until([&] { return text_of(shell, *login, "signin-error") == "Invalid email or password"; }));

        service->stop();
        // Nothing is typed again; focus and Return submit the form as it stands.
        focus_field(shell, *login, "password");
        ASSERT_TRUE(press_key("Return"));
        EXPECT_TRUE(wait_until(
            [&] { return text_of(shell, *login, "signin-error") == "Cannot reach Karvo. Check your connection."; }));
        EXPECT_TRUE(shell.window("login")) << "the sign-in window stays";
        EXPECT_FALSE(shell.window("main"));
    });
}

TEST_F(SignIn, TheButtonIsBusyWhileASlowSignInIsInFlight) {
    devservice::Rule slow;
    // Long enough for the polls to catch the busy state. The rule is set before the run, so it
    // already holds for the first request.
    slow.delay = 3s;
    service->set_rule("/api/auth/login", slow);
    run([&](TestShell& shell) {
        const auto login = wait_sign_in_page(shell);
        ASSERT_TRUE(login);
        // A wrong password keeps the window open after the answer, so the button can be watched
        // returning to its idle state.
        sign_in_with(shell, *login, std::string(demo::plain_account.email), "wrong");
        // Both values are read in one script, so they belong to the same moment; two calls could
        // straddle the change.
        const std::string state =
            "const b = document.getElementById('signin-submit'); return [b.disabled, b.textContent];";
        EXPECT_TRUE(wait_until([&] { return script(shell, *login, state) == R"([true,"Signing in…"])"; }, 3s));
        EXPECT_TRUE(wait_until([&] { return script(shell, *login, state) == R"([false,"Sign in"])"; }));
        EXPECT_EQ(text_of(shell, *login, "signin-error"), "Invalid email or password");
    });
}

TEST_F(SignIn, BackKeepsTheEmailAndEmptiesThePassword) {
    run([&](TestShell& shell) {
        const auto login = wait_sign_in_page(shell);
        ASSERT_TRUE(login);
        // The two-step account is needed because the Back button belongs to the second step, which
        // a plain account does not reach.
        sign_in_with(shell, *login, std::string(demo::two_step_account.email),
                     std::string(demo::two_step_account.password));
        ASSERT_TRUE(wait_until([&] { return text_of(shell, *login, "signin") == "<hidden>"; }));
        press_button(shell, *login, "mfa-back");
        // One script reads four things: the password form is showing, the email is kept, the
        // password is empty and the focus is in the password field, ready for typing.
        EXPECT_EQ(script(shell, *login, R"(
            return [document.getElementById('signin').hidden, document.getElementById('email').value,
                    document.getElementById('password').value, document.activeElement.id];)"),
                  json({false, demo::two_step_account.email, "", "password"}).dump());
    });
}

TEST_F(SignIn, OtherWaysAndSignUpOpenTheServicesOwnPagesInTheMainWindow) {
    // Both buttons lead to the same page and differ only in the query, so the query is part of the
    // expected path.
    const std::pair<const char*, const char*> cases[] = {{"browser", "/login"}, {"signup", "/login?mode=signup"}};
    for (const auto& [button, path] : cases) {
        SCOPED_TRACE(button);
        start_afresh();
        run([&](TestShell& shell) {
            const auto login = wait_sign_in_page(shell);
            ASSERT_TRUE(login);
            // No account is filled in: the button alone has to open the main window, still signed
            // out.
            click_and_leave(shell, *login, button);
            const auto main = main_window_at(shell, service, path);
            ASSERT_TRUE(main)
                << "the main window shows the service's sign-in and the sign-in window does not come back";
        });
    }
}

TEST_F(SignIn, ATurkishPageShowsItsOwnTextsInTurkishAndTheServicesInEnglish) {
    ::setenv("LANGUAGE", "tr", 1);
    run([&](TestShell& shell) {
        const auto login = wait_sign_in_page(shell);
        ASSERT_TRUE(login);
        EXPECT_EQ(script(shell, *login, "return document.documentElement.lang;"), "\"tr\"");
        // Only a difference from the English text is required, so rewording the translation does
        // not break the test.
        EXPECT_NE(text_of(shell, *login, "signin-submit"), "Sign in");
        focus_field(shell, *login, "email");
        // Both fields are still empty, so the message that appears is the page's own and not an
        // answer from the service.
        ASSERT_TRUE(press_key("Return"));
        const std::string own = text_of(shell, *login, "signin-error");
        EXPECT_NE(own, "Enter your email and password.") << "the page's own text is translated";
        // The hidden marker also differs from the English sentence, so without this check a
        // message that never appeared would pass as translated.
        EXPECT_NE(own, "<hidden>");
        sign_in_with(shell, *login, std::string(demo::plain_account.email), "wrong");
        EXPECT_TRUE(wait_until([&] { return text_of(shell, *login, "signin-error") == "Invalid email or password"; }));
    });
}

}  // namespace
}  // namespace karvo::e2e

namespace karvo::e2e {
namespace {

// True when `needle` occurs anywhere in the file's bytes.
bool file_contains(const std::filesystem::path& path, const std::string& needle) {
    // The whole file is held as bytes, and find does not stop at a zero byte, so databases and
    // other binary files are searched as well as text.
    const std::string bytes = read_file(path);
    return bytes.find(needle) != std::string::npos;
}

TEST_F(SignIn, ThePasswordGoesOnlyIntoTheSignInRequest) {
    const std::string password(devservice::plain_account.password);
    // Both streams are captured from before the start until after the end of the run, so messages
    // from start-up and shutdown are searched too.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    run([&](TestShell& shell) {
        const auto login = wait_sign_in_page(shell);
        ASSERT_TRUE(login);
        sign_in_with(shell, *login, std::string(devservice::plain_account.email), password);
        const auto main = wait_for_window(shell, "main");
        ASSERT_TRUE(main);
        // The sign-in window is gone and the main page loaded before the run ends, so the log and
        // files hold the traces of a complete sign-in.
        ASSERT_TRUE(wait_until([&] { return !shell.window("login") && !shell.inspect(main->id())->loading; }));
        EXPECT_EQ(main->url()->str().find(password), std::string::npos);
    });
    const std::string output = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_EQ(output.find(password), std::string::npos) << "in the program's output";

    // Counted so that an empty or wrong folder cannot pass as one in which the password was not
    // found.
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(sandbox.root())) {
        if (!entry.is_regular_file()) continue;
        ++files;
        EXPECT_FALSE(file_contains(entry.path(), password)) << "in " << entry.path();
    }
    EXPECT_GT(files, 0u) << "the program's files were searched";

    std::size_t carrying = 0;
    for (const auto& request : service->requests()) {
        // Path, query and headers may not hold the password in any request, the sign-in request
        // included; only a body may, and only on the path checked below.
        EXPECT_EQ(request.path.find(password), std::string::npos);
        EXPECT_EQ(request.query.find(password), std::string::npos);
        for (const auto& [name, value] : request.headers) EXPECT_EQ(value.find(password), std::string::npos) << name;
        if (request.body.find(password) != std::string::npos) {
            ++carrying;
            EXPECT_EQ(request.path, "/api/auth/login");
        }
    }
    // This also proves the search itself: if the password were sent in an escaped form that find
    // misses, the count would be 0 and the test would fail.
    EXPECT_EQ(carrying, 1u) << "exactly the sign-in request";
}

}  // namespace
}  // namespace karvo::e2e
