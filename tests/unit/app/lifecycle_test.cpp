#include "app/lifecycle.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "api/calls.hpp"
#include "app/desktop.hpp"
#include "app/offline.hpp"
#include "app/windows.hpp"
#include "devservice/stand_in_service.hpp"
#include "platform/soup_http_client.hpp"
#include "support/memory_shell.hpp"

namespace karvo::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace demo = devservice;

Url url(const std::string& text) { return *Url::parse(text); }

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The program's state against the stand-in service, in the in-memory shell, with the sign-in
// window built as start-up builds it.
class Lifecycle : public ::testing::Test {
protected:
    static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }
    void SetUp() override {
        ASSERT_TRUE(service.start());
        auto api = api::ApiClient::create({service.origin(), "Karvo-Desktop/0.3.0", std::chrono::seconds(20),
                                           read_text(std::string(KARVO_TEST_CERTS) + "/ca.pem")},
                                          platform::connect_soup_http);
        ASSERT_TRUE(api);
        desktop = std::make_shared<app::Desktop>(service.origin(), std::move(*api), std::nullopt, "settings.json");
        shell.manage(desktop);
        ASSERT_TRUE(app::open_sign_in_window(shell));
        shell.clear_log();
    }
    std::string at(const std::string& path) const { return service.origin() + path; }
    void sign_in_page_loaded() {
        shell.page_load("login", shell::PageLoad::Finished, url("app://localhost/login.html"));
    }
    void store_session() {
        const auto outcome = api::sign_in(desktop->api, demo::plain_account.email, demo::plain_account.password);
        ASSERT_TRUE(std::holds_alternative<api::SignedIn>(outcome));
        for (const auto& cookie : std::get<api::SignedIn>(outcome).cookies) shell.add_cookie(cookie);
    }

    devservice::StandInService service{
        {std::string(KARVO_TEST_CERTS) + "/server.pem", std::string(KARVO_TEST_CERTS) + "/server.key"}};
    MemoryShell shell;
    std::shared_ptr<app::Desktop> desktop;
};

TEST_F(Lifecycle, WithoutASavedSignInOnlyTheSignInWindowShowsAndOnlyAfterTheCheck) {
    sign_in_page_loaded();
    shell.run_tasks();
    EXPECT_FALSE(shell.record("login")->visible) << "hidden while the check is pending";
    shell.spawn([this] { app::check_saved_session(shell); });
    shell.run_tasks();
    EXPECT_TRUE(shell.record("login")->visible);
    EXPECT_FALSE(shell.record("main"));
    EXPECT_EQ(service.count("/api/me"), 0u) << "no cookies: the service is not asked";
}

TEST_F(Lifecycle, AValidSavedSignInOpensTheStartPathAndNeverShowsTheSignInWindow) {
    store_session();
    sign_in_page_loaded();
    shell.spawn([this] { app::check_saved_session(shell); });
    shell.run_tasks();
    EXPECT_THAT(shell.log(), Contains("build main " + at("/orgs/" + std::string(demo::plain_account.org_id))));
    EXPECT_FALSE(shell.record("login")) << "closed";
    const auto log = shell.log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "show login"), 0);
    EXPECT_FALSE(desktop->session_check_pending);
}

TEST_F(Lifecycle, ASessionTheServiceRefusesShowsTheSignInWindow) {
    store_session();
    devservice::Rule refuse;
    refuse.status = 401;
    service.set_rule("/api/me", refuse);
    shell.spawn([this] { app::check_saved_session(shell); });
    shell.run_tasks();
    EXPECT_TRUE(shell.record("login")->visible);
    EXPECT_FALSE(shell.record("main"));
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
    EXPECT_THAT(shell.log(), ElementsAre("build login builtin:login.html", "close main"));
    {
        std::lock_guard lock(desktop->window_addresses_mutex);
        EXPECT_EQ(desktop->window_addresses.at("main").str(), at("/login"));
    }
    // The new sign-in window shows once its page has loaded.
    sign_in_page_loaded();
    shell.run_tasks();
    EXPECT_TRUE(shell.record("login")->visible);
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
    devservice::Rule broken;
    broken.status = 500;
    service.set_rule("/api/auth/config", broken);
    shell.load_failed("main", failed, shell::LoadFailure::Failed);
    shell.run_tasks();
    EXPECT_THAT(shell.log(), IsEmpty());

    // Refused or superseded loads, and other origins, are not checked at all.
    service.stop();
    shell.load_failed("main", failed, shell::LoadFailure::Cancelled);
    shell.load_failed("main", url("https://elsewhere.example/x"), shell::LoadFailure::Failed);
    shell.load_failed("main", url("app://localhost/offline.html"), shell::LoadFailure::Failed);
    EXPECT_EQ(shell.pending_tasks(), 0u);

    shell.load_failed("main", failed, shell::LoadFailure::Failed);
    shell.run_tasks();
    const std::string expected = "app://localhost/offline.html?server=" + std::string("https%3A%2F%2Flocalhost%3A") +
                                 std::to_string(service.port()) + "&path=%2Fprojects";
    EXPECT_THAT(shell.log(), ElementsAre("navigate main " + expected, "show main"));
}

TEST_F(Lifecycle, AProbeThatEndsAfterTheMainWindowClosedDoesNothing) {
    service.stop();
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
