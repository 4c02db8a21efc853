#include <gtest/gtest.h>

#include <cstdlib>

#include "harness.hpp"

namespace karvo::e2e {
namespace {

namespace demo = devservice;

// Signs in through the command bridge of the sign-in page, as the page does. The call is made
// after the script has answered: the sign-in closes the window the script runs in.
void sign_in(TestShell& shell) {
    const auto login = wait_for_window(shell, "login");
    ASSERT_TRUE(login);
    ASSERT_TRUE(wait_until([&] { return !shell.inspect(login->id())->loading; }));
    script(shell, *login,
           "setTimeout(() => window.__KARVO_INTERNALS__.invoke('login_submit', {email: '" +
               std::string(demo::plain_account.email) + "', password: '" + std::string(demo::plain_account.password) +
               "'})); return true;");
}

TEST(Session, TheWebViewCarriesTheSignInAndKeepsItForTheNextStart) {
    Sandbox sandbox;
    Service service;
    const std::string start = "/orgs/" + std::string(demo::plain_account.org_id);
    run_program(service.app_config(), [&](TestShell& shell) {
        sign_in(shell);
        const auto main = wait_for_window(shell, "main");
        ASSERT_TRUE(main);
        ASSERT_TRUE(wait_until([&] { return main->url() && main->url()->str() == service->origin() + start; }));
        ASSERT_TRUE(wait_until([&] { return service->count(start) > 0; }));
        for (const auto& request : service->requests()) {
            if (request.path != start) continue;
            const auto cookie = request.headers.find("cookie");
            ASSERT_NE(cookie, request.headers.end()) << "the main window's first load carries the session";
            EXPECT_NE(cookie->second.find(std::string(demo::session_cookie_name) + "="), std::string::npos);
            break;
        }
    });

    // The program starts again, in a new process on the same folders.
    service->clear_requests();
    EXPECT_TRUE(run_in_new_process("SecondStart.OpensTheSavedStartPathDirectly",
                                   {{"KARVO_E2E_SANDBOX", sandbox.root().string()},
                                    {"KARVO_E2E_SERVICE", service->origin()},
                                    {"KARVO_E2E_START_PATH", start}}));
    EXPECT_EQ(service->count("/api/me"), 1u) << "the saved sign-in was tried once";
}

// The second half of the test above, run in its own process.
TEST(SecondStart, OpensTheSavedStartPathDirectly) {
    const char* root = std::getenv("KARVO_E2E_SANDBOX");
    if (root == nullptr) GTEST_SKIP() << "runs as the second start of another test";
    Sandbox sandbox{std::filesystem::path(root)};
    const std::string origin = std::getenv("KARVO_E2E_SERVICE");
    const std::string start = std::getenv("KARVO_E2E_START_PATH");
    bool sign_in_shown = false;
    run_program({origin, read_file(cert_dir() / "ca.pem")}, [&](TestShell& shell) {
        ASSERT_TRUE(wait_until([&] {
            if (const auto login = shell.window("login"); login && shell.inspect(login->id())->visible)
                sign_in_shown = true;
            const auto main = shell.window("main");
            return main && main->url() && main->url()->str() == origin + start && shell.inspect(main->id())->visible;
        }));
        EXPECT_FALSE(shell.window("login"));
    });
    EXPECT_FALSE(sign_in_shown);
}

TEST(Session, AStoredSessionTheServiceRefusesLeadsToTheSignInWindow) {
    Sandbox sandbox;
    Service service;
    run_program(service.app_config(), [&](TestShell& shell) {
        sign_in(shell);
        ASSERT_TRUE(wait_for_window(shell, "main"));
        ASSERT_TRUE(wait_until([&] { return !shell.window("login"); }));
    });
    devservice::Rule refuse;
    refuse.status = 401;
    service->set_rule("/api/me", refuse);
    service->clear_requests();
    EXPECT_TRUE(run_in_new_process("SecondStart.ShowsTheSignInWindow", {{"KARVO_E2E_SANDBOX", sandbox.root().string()},
                                                                        {"KARVO_E2E_SERVICE", service->origin()}}));
    EXPECT_EQ(service->count("/api/me"), 1u);
}

TEST(SecondStart, ShowsTheSignInWindow) {
    const char* root = std::getenv("KARVO_E2E_SANDBOX");
    if (root == nullptr) GTEST_SKIP() << "runs as the second start of another test";
    Sandbox sandbox{std::filesystem::path(root)};
    run_program({std::getenv("KARVO_E2E_SERVICE"), read_file(cert_dir() / "ca.pem")}, [&](TestShell& shell) {
        const auto login = wait_for_window(shell, "login");
        ASSERT_TRUE(login);
        EXPECT_TRUE(wait_visible(shell, *login));
        EXPECT_FALSE(shell.window("main"));
    });
}

}  // namespace
}  // namespace karvo::e2e
