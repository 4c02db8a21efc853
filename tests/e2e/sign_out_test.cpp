// Signing out on the service's own pages, as its web application does.

#include <gtest/gtest.h>

#include "harness.hpp"

namespace karvo::e2e {
namespace {

using SignOut = ProgramTest;

// The service sets its session cookie without a Path at sign-in, and expires it the same way when
// its sign-out page at the top level answers. The program stored the cookie for the whole service
// ("/"); the web view scopes the expired one to the sign-out page's folder, "/" too, so the two
// meet and the user is signed out, now and at the next start.
TEST_F(SignOut, AServiceThatSetsNoCookiePathSignsTheUserOut) {
    start_afresh(service_options("localhost", {.domain = "", .persistent = true, .path = false}));
    run([&](TestShell& shell) {
        const auto main = sign_in(shell, service);
        ASSERT_TRUE(main);
        ASSERT_TRUE(click(shell, *main, "#sign-out"));
        // The service's sign-in page sends the user to the program's own.
        const auto login = wait_for_window(shell, "login");
        ASSERT_TRUE(login);
        EXPECT_TRUE(wait_visible(shell, *login));
        EXPECT_TRUE(wait_until([&] { return !shell.window("main"); }));
        // The web view's store (one for every window) no longer holds the session.
        const auto cookies = login->cookies(*Url::parse(service->origin() + "/"));
        ASSERT_TRUE(cookies);
        for (const auto& cookie : *cookies) EXPECT_NE(cookie.name, devservice::session_cookie_name);
    });
    ASSERT_EQ(service->count("/logout"), 1u);
    for (const auto& request : service->requests()) {
        if (request.path != "/logout") continue;
        const auto cookie = request.headers.find("cookie");
        ASSERT_NE(cookie, request.headers.end()) << "the sign-out carried the session";
        EXPECT_NE(cookie->second.find(std::string(devservice::session_cookie_name) + "="), std::string::npos);
    }
    service->clear_requests();
    EXPECT_TRUE(start_again("SecondStart.ShowsTheSignInWindow"));
}

}  // namespace
}  // namespace karvo::e2e
