// The session cookies as real services set them: scoped to the host or to a parent domain, with
// or without an expiry, renewed by the web application and ended by its sign-out; each time the
// program is closed as a user closes it and started again.

#include <gtest/gtest.h>

#include <algorithm>

#include "harness.hpp"

namespace karvo::e2e {
namespace {

namespace demo = devservice;

const std::string session_name(demo::session_cookie_name);
const std::string start_path = "/orgs/" + std::string(demo::plain_account.org_id);

demo::StandInService::Options service_options(const std::string& host, demo::SessionCookieStyle style) {
    demo::StandInService::Options options;
    options.cert_file = (cert_dir() / "server.pem").string();
    options.key_file = (cert_dir() / "server.key").string();
    options.host = host;
    options.session_cookie = std::move(style);
    return options;
}

app::AppConfig config_for(const demo::StandInService& service) {
    return {service.origin(), read_file(cert_dir() / "ca.pem")};
}

// Signs in through the command bridge of the sign-in page, as the page does, and returns the main
// window once it shows the account's start page.
std::optional<shell::Window> sign_in(TestShell& shell, const demo::StandInService& service) {
    const auto login = wait_sign_in_page(shell);
    if (!login) return std::nullopt;
    script(shell, *login,
           "setTimeout(() => window.__KARVO_INTERNALS__.invoke('login_submit', {email: '" +
               std::string(demo::plain_account.email) + "', password: '" + std::string(demo::plain_account.password) +
               "'})); return true;");
    const auto main = wait_for_window(shell, "main");
    const std::string expected = service.origin() + start_path;
    if (!main || !wait_until([&] {
            const auto url = main->url();
            return url && url->str() == expected && !shell.inspect(main->id())->loading && !shell.window("login");
        })) {
        return std::nullopt;
    }
    return main;
}

// The session cookie that the web view's store would send to `address`.
std::optional<Cookie> session_for(const shell::Window& window, const std::string& address) {
    const auto cookies = window.cookies(*Url::parse(address));
    if (!cookies) return std::nullopt;
    const auto found =
        std::find_if(cookies->begin(), cookies->end(), [](const Cookie& c) { return c.name == session_name; });
    if (found == cookies->end()) return std::nullopt;
    return *found;
}

// The value of the session cookie that the service received with each request for `path`.
std::vector<std::string> sessions_sent(const demo::StandInService& service, const std::string& path) {
    std::vector<std::string> sent;
    for (const auto& request : service.requests()) {
        if (request.path != path) continue;
        std::string value;
        for (auto [cookie, end] = request.headers.equal_range("cookie"); cookie != end; ++cookie) {
            const auto at = cookie->second.find(session_name + "=");
            if (at == std::string::npos) continue;
            value = cookie->second.substr(at + session_name.size() + 1);
            value = value.substr(0, value.find(';'));
        }
        sent.push_back(value);
    }
    return sent;
}

// Closes the window as the user does, and waits until the program has ended by itself.
void close_as_the_user_does(TestShell& shell, const shell::Window& window) {
    ASSERT_TRUE(window.close());
    EXPECT_TRUE(wait_until([&] { return !shell->ui().run([] {}); })) << "the program ends with its last window";
}

std::vector<std::pair<std::string, std::string>> second_start(const Sandbox& sandbox,
                                                              const demo::StandInService& service) {
    return {{"KARVO_E2E_SANDBOX", sandbox.root().string()},
            {"KARVO_E2E_SERVICE", service.origin()},
            {"KARVO_E2E_START_PATH", start_path}};
}

struct Variant {
    std::string name;
    std::string host;  // of the service address
    demo::SessionCookieStyle style;
    std::vector<std::string> covered;      // hosts besides the service's that get the cookie
    std::vector<std::string> not_covered;  // hosts that must not
};

TEST(Cookies, ASignInLastsUntilTheNextStartWhateverSessionCookieTheServiceSets) {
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
        Sandbox sandbox;
        demo::StandInService service(service_options(v.host, v.style));
        ASSERT_TRUE(service.start());
        const std::string port = std::to_string(service.port());
        run_program(config_for(service), [&](TestShell& shell) {
            const auto main = sign_in(shell, service);
            ASSERT_TRUE(main);
            const auto sent = sessions_sent(service, start_path);
            ASSERT_FALSE(sent.empty());
            EXPECT_FALSE(sent.front().empty()) << "the main window's first load carries the session";

            const auto own = session_for(*main, service.origin() + "/");
            ASSERT_TRUE(own);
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

        service.clear_requests();
        EXPECT_TRUE(run_in_new_process("SecondStart.OpensTheSavedStartPathDirectly", second_start(sandbox, service)));
        EXPECT_EQ(service.count("/api/me"), 1u) << "the saved sign-in was tried once";
    }
}

TEST(Cookies, ASessionTheWebApplicationRenewsIsTheOneTheNextStartUses) {
    Sandbox sandbox;
    demo::StandInService service(service_options("app.karvo.localhost", {"karvo.localhost", false}));
    ASSERT_TRUE(service.start());
    std::string renewed;
    run_program(config_for(service), [&](TestShell& shell) {
        const auto main = sign_in(shell, service);
        ASSERT_TRUE(main);
        const auto first = session_for(*main, service.origin() + "/");
        ASSERT_TRUE(first);
        EXPECT_EQ(script(shell, *main, "return (await fetch('/session/renew')).status;"), "200");
        const auto second = session_for(*main, service.origin() + "/");
        ASSERT_TRUE(second);
        EXPECT_NE(second->value, first->value) << "the service ended the first session";
        EXPECT_FALSE(second->expires) << "the renewed cookie is again one for the browser session";
        renewed = second->value;
        close_as_the_user_does(shell, *main);
    });

    service.clear_requests();
    EXPECT_TRUE(run_in_new_process("SecondStart.OpensTheSavedStartPathDirectly", second_start(sandbox, service)));
    EXPECT_EQ(sessions_sent(service, "/api/me"), std::vector<std::string>{renewed});
}

TEST(Cookies, SigningOutInTheWebApplicationEndsTheSavedSignIn) {
    Sandbox sandbox;
    demo::StandInService service(service_options("app.karvo.localhost", {"karvo.localhost", false}));
    ASSERT_TRUE(service.start());
    run_program(config_for(service), [&](TestShell& shell) {
        const auto main = sign_in(shell, service);
        ASSERT_TRUE(main);
        // The main window closes on the way: the click comes after the script has answered.
        script(shell, *main, "setTimeout(() => document.getElementById('sign-out').click()); return true;");
        ASSERT_TRUE(wait_until([&] { return !shell.window("main"); }));
        const auto login = wait_sign_in_page(shell);
        ASSERT_TRUE(login);
        EXPECT_FALSE(session_for(*login, service.origin() + "/"));
        close_as_the_user_does(shell, *login);
    });

    service.clear_requests();
    EXPECT_TRUE(run_in_new_process("SecondStart.ShowsTheSignInWindow", second_start(sandbox, service)));
    EXPECT_EQ(service.count("/api/me"), 0u) << "no saved sign-in to try";
}

}  // namespace
}  // namespace karvo::e2e
