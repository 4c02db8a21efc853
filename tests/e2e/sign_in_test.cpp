#include <gtest/gtest.h>
#include <stdlib.h>
#include <thread>

#include <nlohmann/json.hpp>

#include "harness.hpp"

namespace karvo::e2e {
namespace {

using nlohmann::json;
namespace demo = devservice;

std::string text_of(TestShell& shell, const shell::Window& window, const std::string& id) {
    return json::parse(
               script(shell, window,
                      "const e = document.getElementById('" + id + "'); return e.hidden ? '<hidden>' : e.textContent;"))
        .get<std::string>();
}

// Puts the keyboard focus into the field. The window must hold the desktop's focus first, or the
// keystrokes that follow go nowhere; when the window manager does not hand it the focus on the
// program's own request, the window is activated as a window switcher does.
void focus_field(TestShell& shell, const shell::Window& window, const std::string& id) {
    const bool focused = wait_until(
        [&] {
            if (script(shell, window, "return document.hasFocus();") == "true") return true;
            (void)window.focus();
            if (const auto info = shell.inspect(window.id())) (void)activate_window(info->title);
            return false;
        },
        10s);
    EXPECT_TRUE(focused) << "the window never got the keyboard focus";
    script(shell, window, "document.getElementById('" + id + "').focus(); return true;");
}

// Types the text into the field as a user does. On a loaded virtual display keystrokes now and
// then do not reach the page as typed; the field is then emptied and typed into again, and the
// test fails only when the field never holds the text.
bool type_into(TestShell& shell, const shell::Window& window, const std::string& id, const std::string& text) {
    const std::string value = "return document.getElementById('" + id + "').value;";
    // The field's value once it has stopped changing: keystrokes still on their way arrive first,
    // and none is left to land in the field after it was checked (or emptied for another try).
    const auto settled_value = [&] {
        std::string last = script(shell, window, value);
        for (int unchanged = 0; unchanged < 5;) {
            std::this_thread::sleep_for(100ms);
            const std::string now = script(shell, window, value);
            unchanged = now == last ? unchanged + 1 : 0;
            last = now;
        }
        return last;
    };
    for (int attempt = 0; attempt < 3; ++attempt) {
        focus_field(shell, window, id);
        script(shell, window, "document.getElementById('" + id + "').value = ''; return true;");
        if (!type_text(text)) break;
        wait_until([&] { return script(shell, window, value) == json(text).dump(); }, 5s);
        if (settled_value() == json(text).dump()) return true;
    }
    ADD_FAILURE() << "the field " << id << " never held the typed text (it holds "
                  << json::parse(script(shell, window, value)).get<std::string>().size() << " characters)";
    return false;
}

void press_button(TestShell& shell, const shell::Window& window, const std::string& id) {
    script(shell, window, "document.getElementById('" + id + "').click(); return true;");
}

// Clicks a button that ends with the sign-in window closing. The click runs after the script has
// answered: a window torn down before its script's answer reports the script as failed.
void click_and_leave(TestShell& shell, const shell::Window& window, const std::string& id) {
    script(shell, window, "setTimeout(() => document.getElementById('" + id + "').click()); return true;");
}

// Types the e-mail and the password as a user does and presses Enter.
void sign_in_with(TestShell& shell, const shell::Window& login, const std::string& email, const std::string& password) {
    ASSERT_TRUE(type_into(shell, login, "email", email));
    ASSERT_TRUE(type_into(shell, login, "password", password));
    // The page has taken the form once it is sending it, has left it, or shows why not; a window
    // already gone took it too. An Enter lost on the way is pressed again.
    const auto taken = [&] {
        const auto state = shell.run_script(login.id(), R"(
            return document.getElementById('signin-submit').disabled || document.getElementById('signin').hidden ||
                   !document.getElementById('signin-error').hidden;)");
        return !state || *state == "true";
    };
    for (int attempt = 0; attempt < 3; ++attempt) {
        ASSERT_TRUE(press_key("Return"));
        if (wait_until(taken, 3s)) return;
        focus_field(shell, login, "password");
    }
    ADD_FAILURE() << "the sign-in form was never sent";
}

// The main window, once it shows the page at `path` and the sign-in window is gone.
std::optional<shell::Window> main_window_at(TestShell& shell, Service& service, const std::string& path) {
    auto main = wait_for_window(shell, "main");
    const std::string expected = service->origin() + path;
    if (!main || !wait_until([&] {
            const auto url = main->url();
            const auto info = shell.inspect(main->id());
            return url && url->str() == expected && info && info->visible && !info->loading && !shell.window("login");
        })) {
        const auto login = shell.window("login");
        std::string calls;
        for (const auto& request : service->requests()) calls += " " + request.method + " " + request.path;
        ADD_FAILURE() << "the main window did not settle on " << expected << "; requests:" << calls
                      << "; main window at " << (main && main->url() ? main->url()->str() : "-")
                      << "; sign-in page state "
                      << (login ? script(shell, *login, R"(return ['signin-error', 'mfa-error', 'code'].map(
                             id => document.getElementById(id).value ?? document.getElementById(id).textContent);)")
                                : "-");
        return std::nullopt;
    }
    return main;
}

TEST(SignIn, WithPasswordOpensTheAccountsStartPageSignedIn) {
    Sandbox sandbox;
    Service service;
    run_program(service.app_config(), [&](TestShell& shell) {
        const auto login = wait_sign_in_page(shell);
        ASSERT_TRUE(login);
        sign_in_with(shell, *login, std::string(demo::plain_account.email), std::string(demo::plain_account.password));
        const auto main = main_window_at(shell, service, "/orgs/" + std::string(demo::plain_account.org_id));
        ASSERT_TRUE(main);
        EXPECT_EQ(script(shell, *main, "return document.title;"), json(demo::plain_account.org_name).dump())
            << "the service's own page for the signed-in user";
    });
}

TEST(SignIn, TwoStepWithAnAuthenticatorCodeOrARecoveryCode) {
    for (const bool recovery : {false, true}) {
        SCOPED_TRACE(recovery ? "recovery code" : "authenticator code");
        Sandbox sandbox;
        Service service;
        run_program(service.app_config(), [&](TestShell& shell) {
            const auto login = wait_sign_in_page(shell);
            ASSERT_TRUE(login);
            sign_in_with(shell, *login, std::string(demo::two_step_account.email),
                         std::string(demo::two_step_account.password));
            ASSERT_TRUE(wait_until([&] { return text_of(shell, *login, "signin") == "<hidden>"; }));
            EXPECT_NE(text_of(shell, *login, "mfa"), "<hidden>");
            std::string code;
            if (recovery) {
                press_button(shell, *login, "mfa-kind");
                EXPECT_EQ(text_of(shell, *login, "mfa-label"), "Recovery code");
                code = std::string(demo::two_step_account.recovery_codes[0]);
            } else {
                code = demo::totp_code(demo::two_step_account.totp_secret, std::chrono::system_clock::now());
            }
            ASSERT_TRUE(type_into(shell, *login, "code", " " + code + " "));
            if (recovery) {
                click_and_leave(shell, *login, "mfa-submit");
            } else {
                ASSERT_TRUE(press_key("Return"));
            }
            ASSERT_TRUE(main_window_at(shell, service, "/orgs/" + std::string(demo::two_step_account.org_id)));
            EXPECT_EQ(service->count(recovery ? "/api/auth/mfa/recovery/verify" : "/api/auth/mfa/totp/verify"), 1u);
        });
    }
}

TEST(SignIn, ShowsTheServicesRefusalAndTheUnreachableService) {
    Sandbox sandbox;
    Service service;
    run_program(service.app_config(), [&](TestShell& shell) {
        const auto login = wait_sign_in_page(shell);
        ASSERT_TRUE(login);
        sign_in_with(shell, *login, std::string(demo::plain_account.email), "not the password");
        EXPECT_TRUE(wait_until([&] { return text_of(shell, *login, "signin-error") == "Invalid email or password"; }));

        service->stop();
        focus_field(shell, *login, "password");
        ASSERT_TRUE(press_key("Return"));
        EXPECT_TRUE(wait_until(
            [&] { return text_of(shell, *login, "signin-error") == "Cannot reach Karvo. Check your connection."; }));
        EXPECT_TRUE(shell.window("login")) << "the sign-in window stays";
        EXPECT_FALSE(shell.window("main"));
    });
}

TEST(SignIn, TheButtonIsBusyWhileASlowSignInIsInFlight) {
    Sandbox sandbox;
    Service service;
    devservice::Rule slow;
    slow.delay = 3s;
    service->set_rule("/api/auth/login", slow);
    run_program(service.app_config(), [&](TestShell& shell) {
        const auto login = wait_sign_in_page(shell);
        ASSERT_TRUE(login);
        sign_in_with(shell, *login, std::string(demo::plain_account.email), "wrong");
        const std::string state =
            "const b = document.getElementById('signin-submit'); return [b.disabled, b.textContent];";
        EXPECT_TRUE(wait_until([&] { return script(shell, *login, state) == R"([true,"Signing in…"])"; }, 3s));
        EXPECT_TRUE(wait_until([&] { return script(shell, *login, state) == R"([false,"Sign in"])"; }));
        EXPECT_EQ(text_of(shell, *login, "signin-error"), "Invalid email or password");
    });
}

TEST(SignIn, BackKeepsTheEmailAndEmptiesThePassword) {
    Sandbox sandbox;
    Service service;
    run_program(service.app_config(), [&](TestShell& shell) {
        const auto login = wait_sign_in_page(shell);
        ASSERT_TRUE(login);
        sign_in_with(shell, *login, std::string(demo::two_step_account.email),
                     std::string(demo::two_step_account.password));
        ASSERT_TRUE(wait_until([&] { return text_of(shell, *login, "signin") == "<hidden>"; }));
        press_button(shell, *login, "mfa-back");
        EXPECT_EQ(script(shell, *login, R"(
            return [document.getElementById('signin').hidden, document.getElementById('email').value,
                    document.getElementById('password').value, document.activeElement.id];)"),
                  json({false, demo::two_step_account.email, "", "password"}).dump());
    });
}

TEST(SignIn, OtherWaysAndSignUpOpenTheServicesOwnPagesInTheMainWindow) {
    const std::pair<const char*, const char*> cases[] = {{"browser", "/login"}, {"signup", "/login?mode=signup"}};
    for (const auto& [button, path] : cases) {
        SCOPED_TRACE(button);
        Sandbox sandbox;
        Service service;
        run_program(service.app_config(),
                    [&](TestShell& shell) {
                        const auto login = wait_sign_in_page(shell);
                        ASSERT_TRUE(login);
                        click_and_leave(shell, *login, button);
                        const auto main = main_window_at(shell, service, path);
                        ASSERT_TRUE(main)
                            << "the main window shows the service's sign-in and the sign-in window does not come back";
                    });
    }
}

TEST(SignIn, ATurkishPageShowsItsOwnTextsInTurkishAndTheServicesInEnglish) {
    Sandbox sandbox;
    Service service;
    ::setenv("LANGUAGE", "tr", 1);
    run_program(service.app_config(), [&](TestShell& shell) {
        const auto login = wait_sign_in_page(shell);
        ASSERT_TRUE(login);
        EXPECT_EQ(script(shell, *login, "return document.documentElement.lang;"), "\"tr\"");
        EXPECT_NE(text_of(shell, *login, "signin-submit"), "Sign in");
        focus_field(shell, *login, "email");
        ASSERT_TRUE(press_key("Return"));
        const std::string own = text_of(shell, *login, "signin-error");
        EXPECT_NE(own, "Enter your email and password.") << "the page's own text is translated";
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
    const std::string bytes = read_file(path);
    return bytes.find(needle) != std::string::npos;
}

// The caret of the focused field blinks, as the desktop says, until nobody has touched the program
// for the desktop's blink timeout (GTK's own text fields stop there too); the next key press makes
// it blink again.
TEST(SignIn, TheCaretStopsBlinkingWhileNobodyTypesAndBlinksAgainWithTheNextKey) {
    Sandbox sandbox;
    Service service;
    run_program(service.app_config(), [&](TestShell& shell) {
        const auto login = wait_sign_in_page(shell);
        ASSERT_TRUE(login && wait_visible(shell, *login));
        ASSERT_TRUE(shell.set_gtk_setting("gtk-cursor-blink-timeout", 2));  // seconds; GTK's default is 10
        const auto blinks = [&] {
            const auto value = shell.gtk_setting("gtk-cursor-blink");
            return value && *value == 1;
        };
        focus_field(shell, *login, "email");
        ASSERT_TRUE(press_key("a"));
        EXPECT_TRUE(wait_until([&] { return !blinks(); }, 10s)) << "still blinking 10 s after the last key";
        ASSERT_TRUE(press_key("b"));
        EXPECT_TRUE(wait_until(blinks, 3s)) << "the key did not bring the blinking back";
    });
}

TEST(SignIn, ThePasswordGoesOnlyIntoTheSignInRequest) {
    Sandbox sandbox;
    Service service;
    const std::string password(devservice::plain_account.password);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    run_program(service.app_config(), [&](TestShell& shell) {
        const auto login = wait_sign_in_page(shell);
        ASSERT_TRUE(login);
        sign_in_with(shell, *login, std::string(devservice::plain_account.email), password);
        const auto main = wait_for_window(shell, "main");
        ASSERT_TRUE(main);
        ASSERT_TRUE(wait_until([&] { return !shell.window("login") && !shell.inspect(main->id())->loading; }));
        EXPECT_EQ(main->url()->str().find(password), std::string::npos);
    });
    const std::string output = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_EQ(output.find(password), std::string::npos) << "in the program's output";

    std::size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(sandbox.root())) {
        if (!entry.is_regular_file()) continue;
        ++files;
        EXPECT_FALSE(file_contains(entry.path(), password)) << "in " << entry.path();
    }
    EXPECT_GT(files, 0u) << "the program's files were searched";

    std::size_t carrying = 0;
    for (const auto& request : service->requests()) {
        EXPECT_EQ(request.path.find(password), std::string::npos);
        EXPECT_EQ(request.query.find(password), std::string::npos);
        for (const auto& [name, value] : request.headers) EXPECT_EQ(value.find(password), std::string::npos) << name;
        if (request.body.find(password) != std::string::npos) {
            ++carrying;
            EXPECT_EQ(request.path, "/api/auth/login");
        }
    }
    EXPECT_EQ(carrying, 1u) << "exactly the sign-in request";
}

}  // namespace
}  // namespace karvo::e2e
