/*
 * Tests both directions of the session's cookies: putting a list of them into the store through a
 * window, and reading the stored ones back as a single string. The fixture's shell keeps the
 * cookies in memory and can be told to refuse requests, while the scripted HTTP client records
 * whether the service was asked anything.
 */
#include "app/session.hpp"

#include <gtest/gtest.h>

#include "fixture.hpp"

namespace karvo::api::testing {
namespace {

using app::install_cookies;
using app::saved_session;
using karvo::testing::MemoryShell;
using karvo::testing::Request;
using test::json_reply;

// A cookie of the test server's host, as the reader makes it for a line without Domain.
SessionCookie plain_cookie(std::string name, std::string value, std::string path = "/") {
    SessionCookie cookie;
    cookie.name = std::move(name);
    cookie.value = std::move(value);
    cookie.domain = "service.test";
    cookie.path = std::move(path);
    return cookie;
}

// Refuses the cookie named "refused" and accepts every other one.
class PickyShell : public MemoryShell {
public:
    // Fails before the base class is reached, so a refused cookie leaves no trace in
    // stored_cookies().
    Status set_cookie(shell::WindowId id, const Cookie& cookie) override {
        if (cookie.name == "refused") return fail("cookie store refused it");
        return MemoryShell::set_cookie(id, cookie);
    }
};

class SessionTest : public ::testing::Test {
protected:
    // Members are initialised in the order declared, which matters here: client is made from http,
    // and login is built in memory.
    std::shared_ptr<test::ScriptedHttpClient> http = std::make_shared<test::ScriptedHttpClient>();
    ApiClient client = karvo::testing::scripted_client(http);
    PickyShell memory;
    shell::Window login = *shell::WindowBuilder("login", shell::BuiltinPage{"login.html"}).build(memory);
};

TEST_F(SessionTest, InstallCookiesSetsEachInOrderAndStopsAtTheFirstRefusal) {
    const SessionCookie a = plain_cookie("a", "1"), b = plain_cookie("b", "2", "/app"),
                        refused = plain_cookie("refused", "x");
    ASSERT_TRUE(install_cookies(login, {a, b}));
    EXPECT_EQ(memory.stored_cookies(), (std::vector<SessionCookie>{a, b}));

    // The store goes from a, b to a, b, a: the first cookie is set again, the second is refused
    // and b is not tried. Cookies set before the refusal are not rolled back.
    const auto result = install_cookies(login, {a, refused, b});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "cookie store refused it");
    EXPECT_EQ(memory.stored_cookies(), (std::vector<SessionCookie>{a, b, a}));

    memory.refuse(Request::SetCookie);
    EXPECT_FALSE(install_cookies(login, {a}));
    // The shell still refuses to set cookies, but an empty list asks it for nothing and so
    // succeeds.
    EXPECT_TRUE(install_cookies(login, {}));
}

TEST_F(SessionTest, TheSavedSessionIsTheStoredCookiesForTheService) {
    EXPECT_EQ(saved_session(memory, client), std::nullopt);  // nothing stored

    memory.add_cookie(plain_cookie("a", "1"));
    memory.add_cookie(plain_cookie("b", "2"));
    EXPECT_EQ(saved_session(memory, client), "a=1; b=2");
    // Two cookies are stored at this point, so the empty result comes from the address alone.
    const ApiClient broken{"not an address", client.http};
    EXPECT_EQ(saved_session(memory, broken), std::nullopt);
    memory.refuse(Request::Cookies);
    EXPECT_EQ(saved_session(memory, client), std::nullopt);  // a failed read counts as none
    EXPECT_TRUE(http->requests().empty()) << "reading the session asks the service nothing";
}

}  // namespace
}  // namespace karvo::api::testing
