#include "app/lifecycle.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/desktop.hpp"
#include "app/offline.hpp"
#include "app/windows.hpp"
#include "fixture.hpp"

namespace karvo::testing {
namespace {

using test::Failure;
using test::json_reply;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

Url url(const std::string& text) { return *Url::parse(text); }

// The program's state against a scripted service, in the in-memory shell, with no window yet, as
// start-up leaves it.
class Lifecycle : public ::testing::Test {
protected:
    void SetUp() override {
        desktop = std::make_shared<app::Desktop>(test_server, scripted_client(http), std::nullopt, "settings.json");
        shell.manage(desktop);
    }
    void check_saved_session() {
        shell.spawn([this] { app::check_saved_session(shell); });
        shell.run_tasks();
    }
    std::string at(const std::string& path) const { return test_server + path; }
    void sign_in_page_loaded() {
        shell.page_load("login", shell::PageLoad::Finished, url("app://localhost/login.html"));
    }
    // The service's session cookie, as a sign-in in an earlier run left it in the web view.
    void store_session() {
        Cookie session;
        session.name = "karvo_session";
        session.value = "s-1";
        session.domain = "service.test";
        session.path = "/";
        shell.add_cookie(session);
    }

    std::shared_ptr<test::ScriptedHttpClient> http = std::make_shared<test::ScriptedHttpClient>();
    MemoryShell shell;
    std::shared_ptr<app::Desktop> desktop;
};

// Without a saved sign-in, or with one the service refuses, the sign-in window opens after the
// check and shows once its page has loaded. A main window made ready for a refused sign-in never
// gets a page, and closes only once the sign-in window keeps the run alive.
TEST_F(Lifecycle, WithoutAValidSavedSignInTheSignInWindowOpensAndShowsOnceLoaded) {
    for (const bool stored : {false, true}) {
        SCOPED_TRACE(stored ? "a session the service refuses" : "no cookies");
        shell.clear_log();
        http->clear_requests();
        if (stored) store_session();
        http->answer("/api/me", json_reply(401, R"({"error":{"message":"Not signed in"}})"));
        check_saved_session();
        if (stored) {
            EXPECT_THAT(shell.log(),
                        ElementsAre("cookies", "build main (no page)", "build login builtin:login.html", "close main"));
        } else {
            EXPECT_THAT(shell.log(), ElementsAre("cookies", "build login builtin:login.html"));
        }
        EXPECT_FALSE(shell.record("main"));
        EXPECT_FALSE(desktop->main_prepared);
        EXPECT_FALSE(shell.record("login")->visible) << "hidden until its page has loaded";
        EXPECT_FALSE(desktop->session_check_pending);
        EXPECT_EQ(http->requests("/api/me").size(), stored ? 1u : 0u) << "no cookies: the service is not asked";
        sign_in_page_loaded();
        shell.run_tasks();
        EXPECT_TRUE(shell.record("login")->visible);
        EXPECT_FALSE(shell.record("main"));
        ASSERT_TRUE(shell.window("login")->close());
    }
}

// The main window is made, with no page, while the service is asked; its first page is the start
// path the service gives. Which of the two ends first does not matter.
TEST_F(Lifecycle, AValidSavedSignInOpensTheStartPathAndNeverBuildsTheSignInWindow) {
    store_session();
    http->answer("/api/me", json_reply(200, R"({"organizations":[{"id":"acme-7f3k"}]})"));
    check_saved_session();
    const auto asked = http->requests("/api/me");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].header("cookie"), "karvo_session=s-1") << "the saved session goes to the account lookup";
    EXPECT_THAT(shell.log(), Contains("build main (no page)"));
    EXPECT_THAT(shell.record("main")->navigations, ElementsAre(url(at("/orgs/acme-7f3k"))));
    EXPECT_THAT(shell.log(), Not(Contains(::testing::StartsWith("build login"))));
    EXPECT_FALSE(desktop->session_check_pending);
    EXPECT_FALSE(desktop->main_prepared);
}

// A start that can open no window ends the run; a main window that cannot be built or cannot take
// its first page leaves the sign-in window alone.
TEST_F(Lifecycle, AStartWithoutAWindowEnds) {
    struct Case {
        Request refused;
        const char* label;
        bool saved;
        bool sign_in_opens;
    };
    for (const Case c : {Case{Request::Build, "", false, false}, Case{Request::Build, "", true, false},
                         Case{Request::Build, "main", true, true}, Case{Request::Navigate, "main", true, true}}) {
        SCOPED_TRACE(std::string(c.label) + (c.refused == Request::Build ? " build" : " navigate") +
                     (c.saved ? " saved" : " not saved"));
        MemoryShell shell;
        shell.manage(std::make_shared<app::Desktop>(test_server, scripted_client(http), std::nullopt, "settings.json"));
        shell.refuse(c.refused, c.label);
        if (c.saved) {
            shell.add_cookie({.name = "karvo_session", .value = "s-1", .domain = "service.test", .path = "/"});
        }
        http->answer("/api/me", json_reply(200, R"({"organizations":[{"id":"acme-7f3k"}]})"));
        shell.spawn([&shell] { app::check_saved_session(shell); });
        shell.run_tasks();
        EXPECT_EQ(shell.record("login").has_value(), c.sign_in_opens);
        EXPECT_FALSE(shell.record("main"));
        EXPECT_EQ(shell.quit_asked(), !c.sign_in_opens);
    }
}

TEST_F(Lifecycle, TheServicesLoginPageBringsBackTheSignInWindowUnlessTheWebSignInRuns) {
    desktop->session_check_pending = false;
    ASSERT_TRUE(app::switch_to_main_window(shell, "/orgs/a"));
    ASSERT_TRUE(shell.record("main"));
    shell.run_tasks();  // the main window's reveal
    shell.clear_log();

    // During the service's own web sign-in its login pages stay in the main window.
    desktop->web_sign_in = true;
    app::observe_main_address(shell, url(at("/login?mode=signup")));
    shell.run_tasks();
    EXPECT_THAT(shell.log(), IsEmpty());
    app::observe_main_address(shell, url("https://identity.example/login"));
    EXPECT_TRUE(desktop->web_sign_in) << "another host does not end the web sign-in";
    app::observe_main_address(shell, url(at("/orgs/a")));
    EXPECT_FALSE(desktop->web_sign_in) << "the first service page outside /login ends it";

    // Signed out: the sign-in window opens before the main window closes.
    app::observe_main_address(shell, url(at("/login")));
    shell.run_tasks();
    // The end of the sign-in leaves the history without the provider's pages.
    EXPECT_THAT(shell.log(), ElementsAre("show_location main identity.example", "forget_history main",
                                         "show_location main none", "build login builtin:login.html",
                                         "close main"));
    {
        std::lock_guard lock(desktop->window_addresses_mutex);
        EXPECT_EQ(desktop->window_addresses.at("main").str(), at("/login"));
    }
    // The new sign-in window shows once its page has loaded.
    sign_in_page_loaded();
    shell.run_tasks();
    EXPECT_TRUE(shell.record("login")->visible);
}

// Another site during the web sign-in is named above the page, and its button leads back to the
// program's own sign-in.
TEST_F(Lifecycle, AnotherSiteDuringTheWebSignInIsNamedWithAWayBack) {
    desktop->session_check_pending = false;
    ASSERT_TRUE(app::switch_to_main_window(shell, "/login/sso"));
    shell.run_tasks();
    desktop->web_sign_in = true;
    const auto site = [this] { return shell.record("main")->location; };

    app::observe_main_address(shell, url(at("/login/sso")));
    EXPECT_FALSE(site()) << "the service's own sign-in page needs no name";
    app::observe_main_address(shell, url("https://accounts.example.com/o/authorize?client=k"));
    ASSERT_TRUE(site());
    EXPECT_EQ(site()->site, "accounts.example.com");
    app::observe_main_address(shell, url("https://idp.example:8443/mfa"));
    ASSERT_TRUE(site());
    EXPECT_EQ(site()->site, "idp.example:8443") << "the bar follows the window";
    shell.run_tasks();
    EXPECT_TRUE(shell.record("main")) << "naming the site leaves the window where it is";

    shell.clear_log();
    ASSERT_TRUE(shell.leave_location("main"));
    EXPECT_FALSE(desktop->web_sign_in) << "the button ends the web sign-in";
    shell.run_tasks();
    EXPECT_THAT(shell.log(), ElementsAre("build login builtin:login.html", "close main"));
    sign_in_page_loaded();
    shell.run_tasks();
    EXPECT_TRUE(shell.record("login")->visible);
}

// Back on the service the name goes, and the sign-in that ends there hides it for good.
TEST_F(Lifecycle, TheSitesNameGoesOnceTheWindowIsBackOnTheService) {
    desktop->session_check_pending = false;
    ASSERT_TRUE(app::switch_to_main_window(shell, "/login/sso"));
    shell.run_tasks();
    desktop->web_sign_in = true;
    app::observe_main_address(shell, url("https://accounts.example.com/o/authorize"));
    ASSERT_TRUE(shell.record("main")->location);

    app::observe_main_address(shell, url(at("/login/sso/callback?code=1")));
    EXPECT_FALSE(shell.record("main")->location);
    EXPECT_TRUE(desktop->web_sign_in) << "the callback is still part of the sign-in";

    app::observe_main_address(shell, url("https://accounts.example.com/consent"));
    ASSERT_TRUE(shell.record("main")->location);
    app::observe_main_address(shell, url(at("/orgs/a")));
    EXPECT_FALSE(shell.record("main")->location);
    EXPECT_FALSE(desktop->web_sign_in);

    // A window that never named a site is not asked to stop.
    shell.clear_log();
    app::observe_main_address(shell, url(at("/orgs/a/projects")));
    EXPECT_THAT(shell.log(), IsEmpty());
}

TEST_F(Lifecycle, PathsThatOnlyLookLikeTheLoginPageDoNotSignOut) {
    desktop->session_check_pending = false;
    ASSERT_TRUE(app::open_main_window(shell, "/"));
    for (const std::string& address : {at("/logi"), at("/"), std::string("https://elsewhere.example/login"),
                                       std::string("app://localhost/login.html")}) {
        SCOPED_TRACE(address);
        app::observe_main_address(shell, url(address));
        shell.run_tasks();
        EXPECT_TRUE(shell.record("main"));
        EXPECT_FALSE(shell.record("login") && shell.record("login")->visible);
    }
}

TEST_F(Lifecycle, AFailedLoadSendsTheMainWindowOfflineOnlyWhenTheServiceGivesNoAnswer) {
    desktop->session_check_pending = false;
    ASSERT_TRUE(app::open_main_window(shell, "/projects"));
    shell.run_tasks();  // the main window's reveal
    shell.clear_log();
    const Url failed = url(at("/projects?x=1#y"));

    // Any answer, whatever its status, means the page failed, not the connection.
    http->answer("/api/auth/config", json_reply(500, R"({"error":{"message":"Internal error"}})"));
    shell.load_failed("main", failed, shell::LoadFailure::Failed);
    shell.run_tasks();
    EXPECT_EQ(http->requests("/api/auth/config").size(), 1u) << "the service was asked";
    EXPECT_THAT(shell.log(), IsEmpty());

    // Refused or superseded loads, and other origins, are not checked at all.
    http->answer_all(Failure::NoConnection);
    shell.load_failed("main", failed, shell::LoadFailure::Cancelled);
    shell.load_failed("main", url("https://elsewhere.example/x"), shell::LoadFailure::Failed);
    shell.load_failed("main", url("app://localhost/offline.html"), shell::LoadFailure::Failed);
    EXPECT_EQ(shell.pending_tasks(), 0u);

    shell.load_failed("main", failed, shell::LoadFailure::Failed);
    shell.run_tasks();
    const std::string expected = "app://localhost/offline.html?server=https%3A%2F%2Fservice.test&path=%2Fprojects";
    EXPECT_THAT(shell.log(), ElementsAre("navigate main " + expected, "show main"));
}

TEST_F(Lifecycle, AProbeThatEndsAfterTheMainWindowClosedDoesNothing) {
    http->answer_all(Failure::NoConnection);
    app::check_reachability(shell, url(at("/projects")));
    EXPECT_THAT(shell.log(), IsEmpty());
    EXPECT_FALSE(shell.record("main"));
}

TEST_F(Lifecycle, TheMainWindowsAddressChangesReachTheLifecycle) {
    desktop->session_check_pending = false;
    ASSERT_TRUE(app::open_main_window(shell, "/"));
    shell.address_changed("main", url(at("/orgs/b")));
    std::lock_guard lock(desktop->window_addresses_mutex);
    EXPECT_EQ(desktop->window_addresses.at("main").str(), at("/orgs/b"));
}

}  // namespace
}  // namespace karvo::testing
