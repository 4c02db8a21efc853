#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "build_config.hpp"
#include "fake_desktop.hpp"
#include "harness.hpp"

namespace karvo::e2e {
namespace {

using test::FakeNotificationServer;
using nlohmann::json;

using Notifications = ProgramTest;

// A service page that notes what its first script saw.
devservice::Rule page_noting_permission() {
    return {.status = 200,
            .body = "<!doctype html><title>Notes</title><script>window.firstPermission = Notification.permission;"
                    "</script><p>notes</p>",
            .content_type = "text/html"};
}

// The service's pages may notify from their first script on; a page's
// notification carries the program's name, entry and icon; a click on it brings the minimized
// window to the front with the keyboard focus, and then the page's own handler runs.
TEST_F(Notifications, AClickBringsThePagesWindowForward) {
    FakeNotificationServer server;
    ASSERT_TRUE(wait_until([&] { return server.ready(); }));
    service->set_rule("/notes", page_noting_permission());
    run([&](TestShell& shell) {
        const auto main = sign_in(shell, service);
        ASSERT_TRUE(main);
        ASSERT_TRUE(main->navigate(*Url::parse(service->origin() + "/notes")));
        ASSERT_TRUE(settled_at(shell, *main, service->origin() + "/notes"));
        EXPECT_EQ(script(shell, *main, "return window.firstPermission;"), "\"granted\"");

        script(shell, *main, R"(
            window.clicks = 0;
            window.shown = new Notification('Build finished', {body: 'All checks passed'});
            window.shown.onclick = () => { window.clicks++; };
            return true;)");
        ASSERT_TRUE(wait_until([&] { return !server.notifications().empty(); }));
        const auto sent = server.notifications().front();
        ASSERT_TRUE(sent.hints.contains("desktop-entry"));
        EXPECT_EQ(sent.app_name, build::package_name);
        EXPECT_EQ(sent.app_icon, build::identifier);
        EXPECT_EQ(sent.hints.at("desktop-entry"), build::identifier);
        EXPECT_EQ(sent.summary, "Build finished");
        EXPECT_EQ(sent.body, "All checks passed");
        EXPECT_EQ(sent.actions, (std::vector<std::string>{"default", ""}));

        ASSERT_TRUE(shell.minimize(main->id()));
        ASSERT_TRUE(wait_until([&] { return main->is_minimized().value_or(false); }));
        server.click(sent.id);
        EXPECT_TRUE(wait_until([&] { return script(shell, *main, "return window.clicks;") == "1"; }))
            << "the page's handler ran";
        EXPECT_TRUE(wait_until([&] { return !main->is_minimized().value_or(true); })) << "no longer minimized";
        EXPECT_TRUE(wait_until([&] { return script(shell, *main, "return document.hasFocus();") == "true"; }))
            << "the window has the keyboard focus";

        // The page closes its notification: the server is told.
        script(shell, *main, "window.shown.close(); return true;");
        EXPECT_TRUE(wait_until([&] { return server.notifications().front().closed; }));
    });
}

}  // namespace
}  // namespace karvo::e2e
