#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "addresses/rules.hpp"
#include "app/windows.hpp"
#include "harness.hpp"

namespace karvo::e2e {
namespace {

using NavigationPolicy = ProgramTest;
using NewWindows = ProgramTest;
using Permissions = ProgramTest;

using nlohmann::json;

devservice::Rule html(std::string body) {
    return {.status = 200, .body = std::move(body), .content_type = "text/html"};
}

// The window's address as text; "" when it has none.
std::string address_of(const shell::Window& window) {
    const auto url = window.url();
    return url ? url->str() : std::string();
}

// Adds links at the top of the page: id, address, and what a click on it runs first.
constexpr const char* add_links = R"(
    const add = (id, href, onclick) => {
        const link = document.createElement('a');
        Object.assign(link, {id, href, textContent: id});
        link.style = 'display: block; padding: 12px';
        if (onclick) link.onclick = onclick;
        document.body.prepend(link);
    };)";

TEST_F(NavigationPolicy, OnlyWhatTheUserClicksLeavesTheProgramOncePerClick) {
    Opened opened;
    devservice::StandInService elsewhere(another_site());
    ASSERT_TRUE(elsewhere.start());
    elsewhere.set_rule("/page", html("<p>elsewhere</p>"));
    const auto requested = [&](const std::string& query) {
        std::size_t count = 0;
        for (const auto& request : elsewhere.requests()) count += request.path == "/page" && request.query == query;
        return count;
    };
    run(
        [&](TestShell& shell) {
            const auto main = open_main_loaded(shell, "/projects");
            ASSERT_TRUE(main);
            const std::string page = service->origin() + "/projects";
            script(shell, *main,
                   std::string(add_links) + R"(
                add('answering', ')" +
                       elsewhere.origin() + R"(/page?clicked');
                add('unreachable', 'https://example.invalid/x?y=1');
                add('mail', 'mailto:support@karvo.test');
                add('telephone', 'tel:+15550100');
                add('opens-and-follows', 'https://example.invalid/followed',
                    () => window.open('https://example.invalid/opened'));
                return true;)");

            // A page's script alone sends nobody anywhere: neither at once nor later.
            script(shell, *main, "location = 'https://example.invalid/now'; return true;");
            script(shell, *main,
                   "setTimeout(() => location = '" + elsewhere.origin() + "/page?scripted', 0); return true;");
            script(shell, *main, "setTimeout(() => window.open('mailto:x@karvo.test'), 0); return true;");
            ASSERT_TRUE(wait_until([&] { return requested("scripted") == 1; }));

            for (const char* link : {"answering", "unreachable", "mail", "telephone", "opens-and-follows"}) {
                SCOPED_TRACE(link);
                const auto before = opened.addresses().size();
                ASSERT_TRUE(click(shell, *main, std::string("#") + link));
                if (std::string_view(link) != "telephone") {
                    EXPECT_TRUE(wait_until([&] { return opened.addresses().size() > before; }));
                }
            }
            // The refused targets left the page as it was: same address, same document.
            script(shell, *main, "location.href = '/projects?after=1'; return true;");
            EXPECT_TRUE(wait_until([&] { return main->url()->str() == page + "?after=1"; }));
            EXPECT_EQ(opened.addresses(),
                      (std::vector<std::string>{elsewhere.origin() + "/page?clicked", "https://example.invalid/x?y=1",
                                                "mailto:support@karvo.test", "https://example.invalid/opened"}));
            // A web target is known to be the window's own only by its answer: it was asked once.
            EXPECT_EQ(requested("clicked"), 1u);
        },
        opened.recorder());
}

TEST_F(NavigationPolicy, InnerFramesOfOtherSitesNavigateWithinThemselves) {
    Opened opened;
    // A payment provider whose challenge frame posts its form inside the frame, and a consent
    // frame whose script follows a link to a third site.
    devservice::StandInService provider(another_site());
    devservice::StandInService third(another_site());
    ASSERT_TRUE(provider.start());
    ASSERT_TRUE(third.start());
    provider.set_rule("/challenge", html(R"(<form method="post" action="/verify"><input name="answer" value="42">
        </form><script>document.forms[0].submit()</script>)"));
    provider.set_rule("/verify", html("<p>verified</p>"));
    provider.set_rule("/consent", html(R"(<a href=")" + third.origin() + R"(/landing">on</a>
        <script>document.links[0].click()</script>)"));
    third.set_rule("/landing", html("<p>landed</p>"));
    run(
        [&](TestShell& shell) {
            const auto main = open_main_loaded(shell, "/projects");
            ASSERT_TRUE(main);
            script(shell, *main,
                   R"(
                for (const path of ['/challenge', '/consent']) {
                    const frame = document.createElement('iframe');
                    frame.src = ')" +
                       provider.origin() + R"(' + path;
                    document.body.appendChild(frame);
                }
                const inline = document.createElement('iframe');
                inline.id = 'inline';
                inline.srcdoc = '<p>inline</p>';
                document.body.appendChild(inline);
                return true;)");
            EXPECT_TRUE(wait_until([&] {
                for (const auto& request : provider.requests()) {
                    if (request.method == "POST" && request.path == "/verify") return request.body == "answer=42";
                }
                return false;
            })) << "the challenge's form reached its site, with its data";
            EXPECT_TRUE(wait_until([&] { return third.count("/landing") == 1; }));
            EXPECT_EQ(script(shell, *main, R"(
                const frame = document.getElementById('inline');
                return frame.contentDocument && frame.contentDocument.body.textContent;)"),
                      "\"inline\"");
            EXPECT_EQ(main->url()->str(), service->origin() + "/projects") << "the window stays";
            EXPECT_TRUE(opened.addresses().empty());
        },
        opened.recorder());
}

TEST_F(NavigationPolicy, TheMainWindowDoesNotStayOnAnEmptyPage) {
    run([&](TestShell& shell) {
        const auto main = open_main_loaded(shell, "/projects");
        ASSERT_TRUE(main);
        const std::string page = service->origin() + "/projects";
        const auto loads = service->count("/projects");
        script(shell, *main, "window.before = true; setTimeout(() => location = 'about:blank', 0); return true;");
        // The page it was on comes back, as a new document (no script runs while it changes).
        EXPECT_TRUE(wait_until([&] { return service->count("/projects") == loads + 1; }));
        EXPECT_TRUE(wait_loaded(shell, *main));
        EXPECT_EQ(script(shell, *main, "return [location.href, window.before];"), json::array({page, nullptr}).dump());
        EXPECT_EQ(main->url()->str(), page);
    });
}

// A frame of another site on a service page, sandboxed but allowed to navigate the top, sends the
// top to a page of its own: a blob: page (whose origin is the frame's, opaque) or data: content.
// Neither shows in the window, which has no address bar to tell the user whose page it is: the
// main window and a pop-up keep the service page.
TEST_F(NavigationPolicy, AFramesOwnPageNeverTakesTheWindow) {
    devservice::StandInService elsewhere(another_site());
    ASSERT_TRUE(elsewhere.start());
    // The frame's page, if it ever showed, would ask for /shown; the frame says it made its move
    // with /sent.
    elsewhere.set_rule("/frame", html(R"(<script>
        const kind = location.search.slice(1);
        const page = '<p id="fake">Your session expired. Enter your password.</p>' +
            '<img src="' + location.origin + '/shown?' + kind + '">';
        top.location = kind === 'blob' ? URL.createObjectURL(new Blob([page], {type: 'text/html'}))
                                       : 'data:text/html,' + encodeURIComponent(page);
        new Image().src = location.origin + '/sent?' + kind;
        </script>)"));
    elsewhere.set_rule("/sent", html(""));
    elsewhere.set_rule("/shown", html(""));
    const auto count = [&](const std::string& path, const std::string& query) {
        std::size_t n = 0;
        for (const auto& request : elsewhere.requests()) n += request.path == path && request.query == query;
        return n;
    };
    run([&](TestShell& shell) {
        const auto main = open_main_loaded(shell, "/projects");
        ASSERT_TRUE(main);
        script(shell, *main, "window.open('/projects?popup=1'); return true;");
        const auto popup = wait_for_window(shell, "app-1");
        ASSERT_TRUE(popup);
        ASSERT_TRUE(settled_at(shell, *popup, service->origin() + "/projects?popup=1"));
        for (const auto& window : {*main, *popup}) {
            const std::string page = address_of(window);
            for (const std::string kind : {"blob", "data"}) {
                SCOPED_TRACE(page + " " + kind);
                script(shell, window, R"(
                    window.marker = 'still here';
                    const frame = document.createElement('iframe');
                    frame.sandbox = 'allow-scripts allow-top-navigation';
                    frame.src = ')" + elsewhere.origin() +
                                          "/frame?" + kind + R"(';
                    document.body.appendChild(frame);
                    return true;)");
                ASSERT_TRUE(wait_until([&] { return count("/sent", kind) == 1; }));
                // Nothing more is to come; give a page that did take the window the time to show.
                EXPECT_FALSE(wait_until([&] { return count("/shown", kind) > 0 || address_of(window) != page; }, 3s))
                    << "the window went to " << address_of(window);
                EXPECT_TRUE(wait_loaded(shell, window));
                EXPECT_EQ(address_of(window), page);
                EXPECT_EQ(script(shell, window, "return document.getElementById('fake') === null;"), "true");
                EXPECT_EQ(count("/shown", kind), 0u);
            }
        }
    });
}

// A page on the service (or a script injected into one) sends the main window to the offline or
// stopped page with a return path that leaves the service: the window does not show it, and had it
// shown, its Reload button would have taken the user nowhere and handed nothing to the system.
TEST_F(NavigationPolicy, AReturnPageAboutAnotherHostIsNotShown) {
    Opened opened;
    run(
        [&](TestShell& shell) {
            const auto main = open_main_loaded(shell, "/projects");
            ASSERT_TRUE(main);
            const std::string page = service->origin() + "/projects";
            for (const char* file : {"offline.html", "stopped.html"}) {
                for (const char* path : {"//evil.example/x", "/\\evil.example/x", "https://evil.example/"}) {
                    SCOPED_TRACE(std::string(file) + " " + path);
                    const std::string hostile = addresses::builtin_page_url(file).str() +
                                                "?server=" + addresses::form_urlencode(service->origin()) +
                                                "&path=" + addresses::form_urlencode(path);
                    script(shell, *main, "location = " + json(hostile).dump() + "; return true;");
                    if (wait_until([&] { return address_of(*main) == hostile; }, 3s)) {
                        ADD_FAILURE() << "the window shows " << hostile;
                        ASSERT_TRUE(wait_loaded(shell, *main));
                        ASSERT_TRUE(click(shell, *main, "#retry"));
                        EXPECT_FALSE(wait_until([&] { return address_of(*main) != hostile; }, 3s))
                            << "Reload took the window to " << address_of(*main);
                        ASSERT_TRUE(main->navigate(*Url::parse(page)));
                    }
                    ASSERT_TRUE(settled_at(shell, *main, page));
                }
            }
            EXPECT_TRUE(opened.addresses().empty());
        },
        opened.recorder());
}

TEST_F(NewWindows, ServicePopupsOpenAsNumberedWindowsAndOthersGoToTheSystem) {
    Opened opened;
    run(
        [&](TestShell& shell) {
            const auto main = open_main_loaded(shell, "/projects");
            ASSERT_TRUE(main);
            script(shell, *main, "window.open('/projects?popup=1', '_blank', 'width=640,height=480'); return true;");
            const auto first = wait_for_window(shell, "app-1");
            ASSERT_TRUE(first);
            ASSERT_TRUE(wait_until([&] {
                const auto url = first->url();
                return url && url->str() == service->origin() + "/projects?popup=1";
            }));
            ASSERT_TRUE(wait_visible(shell, *first));
            auto info = shell.inspect(first->id());
            EXPECT_EQ(info->title, "Karvo");
            EXPECT_EQ(info->width, 640);
            EXPECT_EQ(info->height, 480);

            // From the pop-up: a link opening a new window, without a size.
            script(shell, *first, R"(
            const link = document.createElement('a');
            link.href = '/projects?popup=2';
            link.target = '_blank';
            document.body.appendChild(link);
            link.click();
            return true;)");
            const auto second = wait_for_window(shell, "app-2");
            ASSERT_TRUE(second);
            ASSERT_TRUE(wait_visible(shell, *second));
            info = shell.inspect(second->id());
            EXPECT_EQ(info->width, 1280);
            EXPECT_EQ(info->height, 800);

            // Another site's window goes to the system when the user asked for it, once. The
            // pop-ups go first, so that the click reaches the main window.
            ASSERT_TRUE(first->close() && second->close());
            ASSERT_TRUE(wait_until([&] { return !shell.window("app-1") && !shell.window("app-2"); }));
            script(shell, *main, std::string(add_links) + R"(
                add('elsewhere', '#', event => {
                    event.preventDefault();
                    window.open('https://example.org/elsewhere');
                    window.open('https://example.org/also');
                });
                window.open('https://example.org/scripted');
                window.open('about:blank');
                return true;)");
            ASSERT_TRUE(click(shell, *main, "#elsewhere"));
            EXPECT_TRUE(wait_until([&] { return !opened.addresses().empty(); }));
            EXPECT_EQ(opened.addresses(), std::vector<std::string>{"https://example.org/elsewhere"});
            EXPECT_FALSE(shell.window("app-3"));
        },
        opened.recorder());
}

// The engine's permission requests, as real pages make them, reach the program's decision as the
// kinds they are: the service's pages get notifications and nothing else they asked for here, the
// offline page gets nothing.
TEST_F(Permissions, RealRequestsAreDecidedAsTheirKind) {
    constexpr const char* notifications = "return await Notification.requestPermission();";
    constexpr const char* geolocation = R"(
        return await new Promise(resolve => navigator.geolocation.getCurrentPosition(
            () => resolve('position'), error => resolve('error ' + error.code), {timeout: 10000}));)";
    // The service's web sign-in leads to another site, which is slow to answer.
    devservice::StandInService provider(another_site());
    ASSERT_TRUE(provider.start());
    auto slow = html("<p>provider</p>");
    slow.delay = 3s;
    provider.set_rule("/slow", slow);
    run([&](TestShell& shell) {
        ASSERT_TRUE(wait_for_window(shell, "login"));
        const auto main = open_main_loaded(shell, "/projects");
        ASSERT_TRUE(main);
        // Until the other site's page replaces it, the service's page shows and asks as itself.
        shell->state<app::Desktop>()->web_sign_in = true;
        script(shell, *main, "setTimeout(() => location = '" + provider.origin() + "/slow', 0); return true;");
        ASSERT_TRUE(wait_until([&] { return provider.count("/slow") == 1; }));
        EXPECT_EQ(script(shell, *main, notifications), "\"granted\"");
        EXPECT_EQ(script(shell, *main, geolocation), "\"error 1\"") << "1 is PERMISSION_DENIED";
        EXPECT_TRUE(wait_until([&] { return main->url()->str() == provider.origin() + "/slow"; }));
        shell->state<app::Desktop>()->web_sign_in = false;

        const auto offline = addresses::offline_url(service->origin(), *Url::parse(service->origin() + "/projects"));
        ASSERT_TRUE(main->navigate(offline));
        ASSERT_TRUE(wait_until([&] { return main->url() == offline && !shell.inspect(main->id())->loading; }));
        EXPECT_EQ(script(shell, *main, notifications), "\"denied\"");
        EXPECT_EQ(script(shell, *main, geolocation), "\"error 1\"");
    });
}

// A frame of another site on a service page asks for what the service's page would get: it gets
// neither notifications nor the clipboard, while the page itself still does.
TEST_F(Permissions, AFrameOfAnotherSiteIsNotGrantedWhatTheServiceIs) {
    devservice::StandInService elsewhere(another_site());
    ASSERT_TRUE(elsewhere.start());
    // The frame asks when it is clicked (reading the clipboard needs the user's click), and tells
    // its page what it got.
    elsewhere.set_rule("/frame", html(R"(<button id="ask" style="width: 100%; height: 150px">Ask</button>
        <script>
        const settle = promise => promise.then(value => value, error => 'error ' + error.name);
        document.getElementById('ask').addEventListener('click', async () => {
            const activated = navigator.userActivation ? navigator.userActivation.isActive : 'unknown';
            parent.postMessage({activated, notifications: await settle(Notification.requestPermission()),
                                clipboard: await settle(navigator.clipboard.readText())}, '*');
        });
        </script>)"));
    run([&](TestShell& shell) {
        const auto main = open_main_loaded(shell, "/projects");
        ASSERT_TRUE(main);
        script(shell, *main, "await navigator.clipboard.writeText('the user\\'s secret'); return true;");
        for (const char* allow : {"", "clipboard-read; notifications"}) {
            SCOPED_TRACE(std::string("allow=\"") + allow + "\"");
            script(shell, *main, R"(
                document.body.innerHTML = '';
                window.answer = null;
                window.onmessage = event => window.answer = event.data;
                const frame = document.createElement('iframe');
                frame.allow = )" + json(allow).dump() + R"(;
                frame.style = 'width: 400px; height: 200px';
                frame.src = ')" + elsewhere.origin() + R"(/frame';
                document.body.appendChild(frame);
                await new Promise(resolve => frame.onload = resolve);
                return true;)");
            ASSERT_TRUE(click(shell, *main, "iframe"));
            ASSERT_TRUE(wait_until([&] { return script(shell, *main, "return window.answer;") != "null"; }));
            const auto answer = json::parse(script(shell, *main, "return window.answer;"));
            EXPECT_NE(answer["activated"], false) << "the frame asked with the user's click";
            EXPECT_EQ(answer["notifications"], "denied");
            EXPECT_EQ(answer["clipboard"], "error NotAllowedError");
        }
        // The service's own page still gets both.
        EXPECT_EQ(script(shell, *main, "return await Notification.requestPermission();"), "\"granted\"");
        EXPECT_EQ(script(shell, *main, "return await navigator.clipboard.readText();"), "\"the user's secret\"");
    });
}

}  // namespace
}  // namespace karvo::e2e
