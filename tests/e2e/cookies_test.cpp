// The session cookies as real services set them: scoped to the host or to a parent domain, with
// or without an expiry, renewed by the web application and ended by its sign-out; each time the
// program is closed as a user closes it and started again.

#include <gtest/gtest.h>

#include <algorithm>

#include "harness.hpp"

namespace karvo::e2e {
namespace {

using Cookies = ProgramTest;

namespace demo = devservice;

const std::string session_name(demo::session_cookie_name);
// Serves twice: as the request to look for when the main window first loads after a sign-in, and
// as the saved path that the second start is expected to open.
const std::string start_path = start_path_of(demo::plain_account);

// The session cookie that the web view's store would send to `address`.
std::optional<Cookie> session_for(const shell::Window& window, const std::string& address) {
    // The store itself matches the address against its cookies, so these tests see its scoping,
    // not a copy of the rules. A failed read and a missing cookie both come back as nullopt.
    const auto cookies = window.cookies(*Url::parse(address));
    if (!cookies) return std::nullopt;
    const auto found =
        std::find_if(cookies->begin(), cookies->end(), [](const Cookie& c) { return c.name == session_name; });
    if (found == cookies->end()) return std::nullopt;
    return *found;
}


// In `style`, an empty domain asks for a host-only cookie, and `persistent` says whether the
// cookie has an expiry.
struct Variant {
    std::string name;
    std::string host;  // of the service address
    demo::SessionCookieStyle style;
    std::vector<std::string> covered;      // hosts besides the service's that get the cookie
    std::vector<std::string> not_covered;  // hosts that must not
};

TEST_F(Cookies, ASignInLastsUntilTheNextStartWhateverSessionCookieTheServiceSets) {
    // The hosts that must not get the cookie include near misses: "notkarvo.localhost" ends with
    // the text "karvo.localhost" but is no subdomain of it, so comparing the ends of the names
    // would wrongly accept it. "localhost" is the parent of the cookie's domain, and a cookie does
    // not go upwards.
    const Variant variants[] = {
        {"host-only, persistent", "localhost", {"", true}, {}, {"app.localhost"}},
        {"host-only, for the browser session", "localhost", {"", false}, {}, {"app.localhost"}},
        {"parent domain, for the browser session",
         "app.karvo.localhost",
         {"karvo.localhost", false},
         {"karvo.localhost", "api.karvo.localhost"},
         {"localhost", "other.localhost", "notkarvo.localhost"}},
    };
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.name);
        start_afresh(service_options(v.host, v.style));
        const std::string port = std::to_string(service->port());
        run([&](TestShell& shell) {
            const auto main = sign_in(shell, service);
            ASSERT_TRUE(main);
            // One entry per request for this path, holding the session value it carried; an empty
            // entry is a request without one.
            const auto sent = sessions_sent(*service, start_path);
            ASSERT_FALSE(sent.empty());
            EXPECT_FALSE(sent.front().empty()) << "the main window's first load carries the session";

            const auto own = session_for(*main, service->origin() + "/");
            ASSERT_TRUE(own);
            // A host-only cookie is stored under the service's own host. In the third variant the
            // service is app.karvo.localhost and the cookie's domain karvo.localhost, so host_only
            // is false, the domain is the parent's and there is no expiry.
            EXPECT_EQ(own->host_only, v.style.domain.empty());
            EXPECT_EQ(own->domain, v.style.domain.empty() ? v.host : v.style.domain);
            EXPECT_EQ(own->expires.has_value(), v.style.persistent);
            for (const auto& host : v.covered) {
                const auto there = session_for(*main, "https://" + host + ":" + port + "/");
                EXPECT_TRUE(there && there->value == own->value) << host;
            }
            for (const auto& host : v.not_covered)
                EXPECT_FALSE(session_for(*main, "https://" + host + ":" + port + "/")) << host;

            close_as_the_user_does(shell, *main);
        });

        // Cleared between the two runs, so that the single /api/me request counted below belongs
        // to the second start.
        service->clear_requests();
        EXPECT_TRUE(start_again("SecondStart.OpensTheSavedStartPathDirectly", {.start_path = start_path}));
        EXPECT_EQ(service->count("/api/me"), 1u) << "the saved sign-in was tried once";
    }
}

TEST_F(Cookies, ASessionTheWebApplicationRenewsIsTheOneTheNextStartUses) {
    start_afresh(service_options("app.karvo.localhost", {"karvo.localhost", false}));
    std::string renewed;
    run([&](TestShell& shell) {
        const auto main = sign_in(shell, service);
        ASSERT_TRUE(main);
        const auto first = session_for(*main, service->origin() + "/");
        ASSERT_TRUE(first);
        // script() gives the result as JSON text, so the numeric status arrives as "200".
        EXPECT_EQ(script(shell, *main, "return (await fetch('/session/renew')).status;"), "200");
        const auto second = session_for(*main, service->origin() + "/");
        ASSERT_TRUE(second);
        EXPECT_NE(second->value, first->value) << "the service ended the first session";
        EXPECT_FALSE(second->expires) << "the renewed cookie is again one for the browser session";
        // Kept outside the run, because the value is needed once the first program has closed and
        // the second has started.
        renewed = second->value;
        close_as_the_user_does(shell, *main);
    });

    service->clear_requests();
    EXPECT_TRUE(start_again("SecondStart.OpensTheSavedStartPathDirectly", {.start_path = start_path}));
    // The whole list is compared: a start that tried the first session, alone or before the
    // renewed one, would leave another value in it.
    EXPECT_EQ(sessions_sent(*service, "/api/me"), std::vector<std::string>{renewed});
}

TEST_F(Cookies, SigningOutInTheWebApplicationEndsTheSavedSignIn) {
    start_afresh(service_options("app.karvo.localhost", {"karvo.localhost", false}));
    run([&](TestShell& shell) {
        const auto main = sign_in(shell, service);
        ASSERT_TRUE(main);
        // The main window closes on the way: the click comes after the script has answered.
        script(shell, *main, "setTimeout(() => document.getElementById('sign-out').click()); return true;");
        // The main window has to go before the sign-in page is waited for; the store is then read
        // through the sign-in window, the one still open.
        ASSERT_TRUE(wait_until([&] { return !shell.window("main"); }));
        const auto login = wait_sign_in_page(shell);
        ASSERT_TRUE(login);
        EXPECT_FALSE(session_for(*login, service->origin() + "/"));
        close_as_the_user_does(shell, *login);
    });

    service->clear_requests();
    EXPECT_TRUE(start_again("SecondStart.ShowsTheSignInWindow"));
    // A session that was ended but still saved would show up here as a request, as it does once
    // for the saved sign-ins in the tests above. Zero means it was removed, not tried and refused.
    EXPECT_EQ(service->count("/api/me"), 0u) << "no saved sign-in to try";
}

}  // namespace
}  // namespace karvo::e2e
