#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/windows.hpp"
#include "harness.hpp"
#include "server/address.hpp"

namespace karvo::e2e {
namespace {

using nlohmann::json;

TEST(NavigationPolicy, AnInnerFrameOfAnotherOriginLoadsAndNothingGoesToTheSystem) {
    Sandbox sandbox;
    Service service;
    Opened opened;
    // The stand-in answers under its address too: a second origin, trusted like the first.
    const auto trust_both = [&](shell::gtk::ShellConfig& config) {
        opened.recorder()(config);
        config.dev_ca_hosts.push_back("127.0.0.1");
    };
    run_program(
        service.app_config(),
        [&](TestShell& shell) {
            const auto main = open_main_loaded(shell, "/projects");
            ASSERT_TRUE(main);
            const std::string other = "https://127.0.0.1:" + std::to_string(service->port());
            // The development CA is accepted for a host once a top-level load has met its certificate;
            // a window of the test's own, without the program's rules, makes that first load.
            const auto helper = shell->build_window(
                shell::WindowBuilder("test-helper", *Url::parse(other + "/blank")).visible(false).spec());
            ASSERT_TRUE(helper);
            ASSERT_TRUE(wait_until([&] { return service->count("/blank") > 0; }));
            ASSERT_TRUE(helper->close());
            const std::string loaded = script(shell, *main, R"(
            const frame = document.createElement('iframe');
            const loaded = new Promise(resolve => frame.onload = () => resolve(true));
            const late = new Promise(resolve => setTimeout(() => resolve(false), 15000));
            frame.src = ')" + other + R"(/blank?framed=1';
            document.body.appendChild(frame);
            return await Promise.race([loaded, late]);
        )");
            EXPECT_EQ(loaded, "true");
            EXPECT_TRUE(wait_until([&] {
                for (const auto& request : service->requests()) {
                    if (request.path == "/blank" && request.query == "framed=1") return true;
                }
                return false;
            })) << "the frame's page was requested";
            EXPECT_EQ(main->url()->str(), service->origin() + "/projects") << "the window stays";
            EXPECT_TRUE(opened.addresses().empty());
        },
        trust_both);
}

TEST(NavigationPolicy, LinksElsewhereGoToTheSystemOnceAndTheWindowStays) {
    Sandbox sandbox;
    Service service;
    Opened opened;
    run_program(
        service.app_config(),
        [&](TestShell& shell) {
            const auto main = open_main_loaded(shell, "/projects");
            ASSERT_TRUE(main);
            script(shell, *main, R"(
            for (const href of ['https://example.org/x?y=1', 'tel:+15550100', 'mailto:support@karvo.test']) {
                const link = document.createElement('a');
                link.href = href;
                document.body.appendChild(link);
                link.click();
            }
            return true;
        )");
            EXPECT_TRUE(wait_until([&] { return opened.addresses().size() >= 2; }));
            // A same-origin navigation afterwards proves the refused ones left nothing pending.
            script(shell, *main, "location.href = '/projects?after=1'; return true;");
            EXPECT_TRUE(wait_until([&] { return main->url()->str() == service->origin() + "/projects?after=1"; }));
            EXPECT_EQ(opened.addresses(),
                      (std::vector<std::string>{"https://example.org/x?y=1", "mailto:support@karvo.test"}));
        },
        opened.recorder());
}

TEST(NewWindows, ServicePopupsOpenAsNumberedWindowsAndOthersGoToTheSystem) {
    Sandbox sandbox;
    Service service;
    Opened opened;
    run_program(
        service.app_config(),
        [&](TestShell& shell) {
            const auto main = open_main_loaded(shell, "/projects");
            ASSERT_TRUE(main);
            script(shell, *main, "window.open('/projects?popup=1', '_blank', 'width=640,height=480'); return true;");
            const auto first = wait_for_window(shell, "app-1");
            ASSERT_TRUE(first);
            ASSERT_TRUE(wait_until(
                [&] { return first->url() && first->url()->str() == service->origin() + "/projects?popup=1"; }));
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

            script(shell, *main, R"(
            window.open('https://example.org/elsewhere');
            window.open('about:blank');
            return true;)");
            EXPECT_TRUE(wait_until([&] { return !opened.addresses().empty(); }));
            EXPECT_EQ(opened.addresses(), std::vector<std::string>{"https://example.org/elsewhere"});
            EXPECT_FALSE(shell.window("app-3"));
        },
        opened.recorder());
}

// The engine's permission requests, as real pages make them, reach the program's decision as the
// kinds they are: the service's pages get notifications and nothing else they asked for here, the
// offline page gets nothing.
TEST(Permissions, RealRequestsAreDecidedAsTheirKind) {
    Sandbox sandbox;
    Service service;
    constexpr const char* notifications = "return await Notification.requestPermission();";
    constexpr const char* geolocation = R"(
        return await new Promise(resolve => navigator.geolocation.getCurrentPosition(
            () => resolve('position'), error => resolve('error ' + error.code), {timeout: 10000}));)";
    run_program(service.app_config(), [&](TestShell& shell) {
        ASSERT_TRUE(wait_for_window(shell, "login"));
        const auto main = open_main_loaded(shell, "/projects");
        ASSERT_TRUE(main);
        EXPECT_EQ(script(shell, *main, notifications), "\"granted\"");
        EXPECT_EQ(script(shell, *main, geolocation), "\"error 1\"") << "1 is PERMISSION_DENIED";

        const auto offline = server::offline_url(service->origin(), *Url::parse(service->origin() + "/projects"));
        ASSERT_TRUE(main->navigate(offline));
        ASSERT_TRUE(wait_until([&] { return main->url() == offline && !shell.inspect(main->id())->loading; }));
        EXPECT_EQ(script(shell, *main, notifications), "\"denied\"");
        EXPECT_EQ(script(shell, *main, geolocation), "\"error 1\"");
    });
}

}  // namespace
}  // namespace karvo::e2e
