#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/desktop.hpp"
#include "app/windows.hpp"
#include "harness.hpp"

namespace karvo::e2e {
namespace {

using Offline = ProgramTest;
using Lifecycle = ProgramTest;

using nlohmann::json;

// A loopback port nobody listens on.
int unused_port() {
    // The kernel picks the port: the socket is bound with port 0, the number it got is read back,
    // and the socket is closed without ever listening, so a connection to that port finds no
    // server.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port stays 0 from the zero initialisation above, which asks bind for any free port.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // getsockname reads this as the size of the buffer and overwrites it with the size of the
    // address.
    socklen_t length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    // The port is stored in network byte order; the caller puts it into an address as an ordinary
    // number.
    return ntohs(address.sin_port);
}

TEST_F(Offline, AnUnreachableServiceLeadsToTheOfflinePageWhichLeadsBack) {
    const std::string origin = service->origin();
    // The origin is percent-encoded as a query value, and only the path is kept: opening
    // "/projects?x=1#y" is expected to give "&path=%2Fprojects".
    const std::string offline = "app://localhost/offline.html?server=https%3A%2F%2Flocalhost%3A" +
                                std::to_string(service->port()) + "&path=%2Fprojects";
    run([&](TestShell& shell) {
        ASSERT_TRUE(wait_for_window(shell, "login"));
        // Stopped before the main window exists, so that its very first load is the one that
        // fails.
        service->stop();
        ASSERT_TRUE(app::open_main_window(shell, "/projects?x=1#y"));
        const auto main = wait_for_window(shell, "main");
        ASSERT_TRUE(main);
        ASSERT_TRUE(settled_at(shell, *main, offline));
        EXPECT_TRUE(shell.inspect(main->id())->visible);
        // The script's answer arrives as JSON, so the quoted string is parsed before the host and
        // port are looked for in it.
        EXPECT_NE(json::parse(script(shell, *main, "return document.getElementById('detail').textContent;"))
                      .get<std::string>()
                      .find("localhost:" + std::to_string(service->port())),
                  std::string::npos)
            << "the page names the service's host and port";

        ASSERT_TRUE(service->restart());
        script(shell, *main, "document.getElementById('retry').click(); return true;");
        EXPECT_TRUE(settled_at(shell, *main, origin + "/projects"));
        // The failed load never reached the service, so the one request counted is the retry's.
        EXPECT_EQ(service->count("/projects"), 1u);
    });
}

// The offline page's address for a failed path of the service.
std::string offline_page(const devservice::StandInService& service, const std::string& encoded_path) {
    // The path goes in as given, so callers pass it already percent-encoded, such as
    // "%2Fprojects".
    return "app://localhost/offline.html?server=https%3A%2F%2Flocalhost%3A" + std::to_string(service.port()) +
           "&path=" + encoded_path;
}

TEST_F(Offline, EveryKindOfFailedNavigationFromALoadedPageLeadsToTheOfflinePage) {
    // Another site that sends its visitor back to the service, as a sign-in provider does.
    devservice::StandInService provider(service_options());
    ASSERT_TRUE(provider.start());
    provider.set_rule("/back",
                      {.status = 302, .headers = {{"Location", service->origin() + "/projects?from=provider"}}});
    // Going back must ask the service again, not restore the page from the engine's page cache.
    service->set_rule("/projects", {.headers = {{"Cache-Control", "no-store"}}});
    struct Case {
        const char* kind;
        std::string before;  // a script run while the service is still up, on /projects
        std::string action;  // a script run once it is gone
        // The path alone, percent-encoded, without query or fragment: "/orgs/scripted?q=1#f" is
        // expected as "%2Forgs%2Fscripted".
        std::string failed_path;
    };
    // For the redirect the expected path is the service's "/projects", where the redirect led, and
    // not the other site's "/back", which did answer.
    const std::vector<Case> cases = {
        {"a link click", "",
         "const a = document.createElement('a'); a.href = '/orgs/linked'; document.body.appendChild(a); a.click();",
         "%2Forgs%2Flinked"},
        {"a script navigation", "", "location.href = '/orgs/scripted?q=1#f';", "%2Forgs%2Fscripted"},
        {"a form submission", "",
         "const f = document.createElement('form'); f.action = '/orgs/searched'; f.method = 'get';"
         "document.body.appendChild(f); f.submit();",
         "%2Forgs%2Fsearched"},
        {"a reload", "", "location.reload();", "%2Fprojects"},
        {"a step back", "location.href = '/status/404';", "history.back();", "%2Fprojects"},
        {"a redirect from another site to the service", "", "location.href = '" + provider.origin() + "/back';",
         "%2Fprojects"},
    };
    run([&](TestShell& shell) {
        ASSERT_TRUE(wait_for_window(shell, "login"));
        for (const auto& c : cases) {
            SCOPED_TRACE(c.kind);
            // The case before left the service stopped. The addresses built above hold its origin,
            // so it has to come back on the same port.
            ASSERT_TRUE(service->restart());
            const auto main = open_main_loaded(shell, "/projects");
            ASSERT_TRUE(main);
            ASSERT_TRUE(settled_at(shell, *main, service->origin() + "/projects"));
            if (!c.before.empty()) {
                // The timer lets the script return its answer before the navigation replaces the
                // document it runs in.
                script(shell, *main, "setTimeout(() => { " + c.before + " }, 0); return true;");
                ASSERT_TRUE(wait_until([&] {
                    const auto url = main->url();
                    return url && url->path() != "/projects";
                }));
                // The address can change before the page has finished loading; stopping the
                // service during that load would make the wrong navigation fail.
                ASSERT_TRUE(wait_until([&] { return !shell.inspect(main->id())->loading; }));
            }
            // The other site is reached while the main window follows the service's web sign-in.
            shell->state<app::Desktop>()->web_sign_in = c.action.find(provider.origin()) != std::string::npos;
            service->stop();  // the listening socket closed and every open connection cut
            script(shell, *main, "setTimeout(() => { " + c.action + " }, 0); return true;");
            EXPECT_TRUE(settled_at(shell, *main, offline_page(*service, c.failed_path)));
        }

        // Back online, "Try again" returns to the path that failed last.
        ASSERT_TRUE(service->restart());
        // The handle used in the loop ended with its last turn, so the window is looked up again
        // by its label.
        const auto main = shell.window("main");
        ASSERT_TRUE(main);
        script(shell, *main, "document.getElementById('retry').click(); return true;");
        EXPECT_TRUE(settled_at(shell, *main, service->origin() + "/projects"));
    });
}

TEST_F(Offline, TheOnlineEventRetriesOncePerEvent) {
    run([&](TestShell& shell) {
        ASSERT_TRUE(wait_for_window(shell, "login"));
        service->stop();
        ASSERT_TRUE(app::open_main_window(shell, "/projects"));
        const auto main = wait_for_window(shell, "main");
        ASSERT_TRUE(main);
        ASSERT_TRUE(wait_until([&] {
            const auto url = main->url();
            return url && url->scheme() == "app";
        }));
        // The event is sent once and not repeated, so the offline page must have loaded and be
        // listening before it is dispatched.
        ASSERT_TRUE(wait_until([&] { return !shell.inspect(main->id())->loading; }));
        ASSERT_TRUE(service->restart());
        // Zero here shows that neither the failed load nor the restart counts as a request, so the
        // 1 below is the event's single retry.
        EXPECT_EQ(service->count("/projects"), 0u);
        script(shell, *main, "window.dispatchEvent(new Event('online')); return true;");
        EXPECT_TRUE(settled_at(shell, *main, service->origin() + "/projects"));
        EXPECT_EQ(service->count("/projects"), 1u);
    });
}

TEST_F(Offline, ErrorPagesOfTheServiceAndFailuresElsewhereNeverLeadOffline) {
    run([&](TestShell& shell) {
        // Once the sign-in page has its configuration, only a reachability check asks for it.
        ASSERT_TRUE(wait_sign_in_page(shell));
        // A 500 or a 404 is still an answer: the service was reached, so its own page stays in the
        // window.
        ASSERT_TRUE(app::open_main_window(shell, "/status/500"));
        const auto main = wait_for_window(shell, "main");
        ASSERT_TRUE(main);
        ASSERT_TRUE(settled_at(shell, *main, service->origin() + "/status/500"));
        // The main window is already open, so this call moves it to the new path and the handle
        // from above still refers to it.
        ASSERT_TRUE(app::open_main_window(shell, "/status/404"));
        ASSERT_TRUE(settled_at(shell, *main, service->origin() + "/status/404"));

        // During the web sign-in any https host may load; one that cannot be reached fails alone.
        shell->state<app::Desktop>()->web_sign_in = true;
        const auto elsewhere = Url::parse("https://127.0.0.1:" + std::to_string(unused_port()) + "/elsewhere");
        ASSERT_TRUE(main->navigate(*elsewhere));
        // The window keeps the address that failed instead of moving to the offline page.
        ASSERT_TRUE(settled_at(shell, *main, elsewhere->str()));
        const auto before = service->count("/api/auth/config");
        ASSERT_TRUE(app::open_main_window(shell, "/status/404"));
        ASSERT_TRUE(settled_at(shell, *main, service->origin() + "/status/404"));
        EXPECT_EQ(service->count("/api/auth/config"), before) << "no reachability check";
        EXPECT_EQ(main->url()->scheme(), "https");
    });
}

TEST_F(Lifecycle, SigningOutOpensTheSignInWindowBeforeTheMainWindowCloses) {
    // Set while the shell is still running and checked after run() has returned.
    bool ended = false;
    run([&](TestShell& shell) {
        ASSERT_TRUE(wait_for_window(shell, "login"));
        ASSERT_TRUE(wait_until([&] { return !shell->state<app::Desktop>()->session_check_pending; }));
        ASSERT_TRUE(app::switch_to_main_window(shell, "/projects"));
        const auto main = wait_for_window(shell, "main");
        ASSERT_TRUE(main);
        // With the sign-in window gone, closing the main window first would leave none, which is
        // the situation this test needs. It also means that the "login" window found later is a
        // new one.
        ASSERT_TRUE(wait_until([&] { return !shell.window("login"); })) << "the main window is the only window";
        // The service sends its user to its login page: were the main window closed first, the
        // program would end with its last window.
        ASSERT_TRUE(main->navigate(*Url::parse(service->origin() + "/login")));
        const auto login = wait_for_window(shell, "login");
        ASSERT_TRUE(login);
        EXPECT_TRUE(wait_visible(shell, *login));
        EXPECT_TRUE(wait_until([&] { return !shell.window("main"); }));
        ended = program_ended(shell);
    });
    EXPECT_FALSE(ended);
}

}  // namespace
}  // namespace karvo::e2e
