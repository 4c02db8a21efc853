#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "addresses/rules.hpp"
#include "app/windows.hpp"
#include "harness.hpp"

namespace karvo::e2e {
namespace {

using MainWindow = ProgramTest;

using nlohmann::json;

TEST_F(MainWindow, OpensOnTheServiceCentredAtTheDefaultSize) {
    run([&](TestShell& shell) {
        const auto main = open_main_loaded(shell, "/projects");
        ASSERT_TRUE(main);
        // The window manager places a window some time after it is shown, later on a busy machine.
        const auto centred = [&] {
            // On a 1920 by 1080 screen a window of 1440 by 900 is centred at 240, 90. An empty
            // answer counts as not there yet.
            const auto info = shell.inspect(main->id());
            return info && info->x == (1920 - 1440) / 2 && info->y == (1080 - 900) / 2;
        };
        EXPECT_TRUE(wait_until(centred));
        const auto info = shell.inspect(main->id());
        ASSERT_TRUE(info);
        EXPECT_EQ(info->title, "Karvo");
        EXPECT_EQ(info->width, 1440);
        EXPECT_EQ(info->height, 900);
        EXPECT_TRUE(info->resizable);
        EXPECT_EQ(info->min_width, 960);
        EXPECT_EQ(info->min_height, 600);
        EXPECT_EQ(main->url()->str(), service->origin() + "/projects");

        // Unlike the sign-in window, it can be maximized.
        ASSERT_TRUE(shell.maximize(main->id()));
        EXPECT_TRUE(wait_until([&] { return shell.inspect(main->id())->maximized; }));
    });
}

// A closed pop-up lets go of its web view, whoever closed it: nothing of it stays in the
// program's memory for the rest of the run.
TEST_F(MainWindow, AClosedPopUpsWebViewIsFinalised) {
    struct Case {
        const char* name;
        const char* opening;  // the script that opens the pop-up at the address in `to`
        bool by_its_page;     // else closed by the program, as the user's close
    };
    // Both openings are pasted behind a declaration of `to` and run in the main window's page, so
    // they must use that name.
    constexpr const char* by_script = "window.open(to);";
    constexpr const char* by_link = R"(
        const link = document.createElement('a');
        link.href = to;
        link.target = '_blank';
        document.body.appendChild(link);
        link.click();)";
    const Case cases[] = {{"opened by a script, closed by its page", by_script, true},
                          {"opened by a script, closed by the program", by_script, false},
                          {"opened by a link, closed by the program", by_link, false}};
    run([&](TestShell& shell) {
        const auto main = open_main_loaded(shell, "/projects");
        ASSERT_TRUE(main);
        int number = 0;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            // The labels are expected to run on as app-1, app-2 and app-3 although each earlier
            // pop-up has closed. The same number in the query gives each pop-up its own address.
            const std::string label = "app-" + std::to_string(++number);
            script(shell, *main,
                   "const to = '/projects?popup=" + std::to_string(number) + "';" + c.opening + " return true;");
            const auto popup = wait_for_window(shell, label);
            ASSERT_TRUE(popup);
            ASSERT_TRUE(wait_loaded(shell, *popup));
            // The watch needs the pop-up's id, so it is set up while the window still exists; the
            // flag it yields is read after the window has gone.
            const auto finalised = shell.watch_finalised(popup->id());
            ASSERT_TRUE(finalised);
            if (c.by_its_page) {
                // The timer lets the script return its answer before the page that runs it closes.
                script(shell, *popup, "setTimeout(() => window.close(), 0); return true;");
            } else {
                ASSERT_TRUE(popup->close());
            }
            // The window leaving the shell and the web view being finalised are separate events,
            // so each has its own wait.
            ASSERT_TRUE(wait_until([&] { return !shell.window(label); }));
            EXPECT_TRUE(wait_until([&] { return (*finalised)->load(); })) << "the closed pop-up's web view lives on";
        }
    });
}

TEST_F(MainWindow, BridgeReportsPlatformAndVersionAndCannotBeChanged) {
    run([&](TestShell& shell) {
        const auto main = open_main_loaded(shell, "/projects");
        ASSERT_TRUE(main);
        // Compared as parsed JSON, so the order of the keys does not matter.
        EXPECT_EQ(json::parse(script(shell, *main, "return await window.quillonDesktop.info();")),
                  json({{"platform", "linux"}, {"version", "0.3.0"}}));

        // Strict mode makes a write to a read-only property throw a TypeError instead of being
        // silently ignored. An attempt that succeeds adds nothing to `errors`: with four throws
        // out of five the length is 4 and `typeErrors` is false. The identity checks also catch a
        // bridge or an info object that was swapped for an equal one.
        const auto tampered = json::parse(script(shell, *main, R"(
            'use strict';
            const bridge = window.quillonDesktop;
            const info = await bridge.info();
            const errors = [];
            for (const attempt of [
                () => { window.quillonDesktop = {}; },
                () => { bridge.info = () => Promise.resolve({platform: 'win32'}); },
                () => { bridge.extra = 1; },
                () => { info.platform = 'win32'; },
                () => { delete window.quillonDesktop; },
            ]) {
                try { attempt(); } catch (error) { errors.push(error instanceof TypeError); }
            }
            const descriptor = Object.getOwnPropertyDescriptor(window, 'quillonDesktop');
            return {
                sameBridge: window.quillonDesktop === bridge,
                sameInfo: (await window.quillonDesktop.info()) === info,
                platform: (await window.quillonDesktop.info()).platform,
                extra: 'extra' in bridge,
                typeErrors: errors.length === 5 && errors.every(Boolean),
                writable: descriptor.writable,
                enumerable: descriptor.enumerable,
                configurable: descriptor.configurable,
            };
        )"));
        EXPECT_EQ(tampered, json({{"sameBridge", true},
                                  {"sameInfo", true},
                                  {"platform", "linux"},
                                  {"extra", false},
                                  {"typeErrors", true},
                                  {"writable", false},
                                  {"enumerable", false},
                                  {"configurable", false}}));
    });
}

TEST_F(MainWindow, InnerFramesAndOtherOriginsGetNoBridge) {
    run([&](TestShell& shell) {
        const auto main = open_main_loaded(shell, "/projects");
        ASSERT_TRUE(main);
        // Shows that the page itself has the bridge, so that "undefined" below means it was
        // withheld from the frame and not absent altogether.
        ASSERT_EQ(script(shell, *main, "return typeof window.quillonDesktop;"), "\"object\"");
        // The frame's page comes from the same origin, which is what lets the outer script look
        // into `contentWindow`. The load handler is set before the frame is attached, so the event
        // cannot be missed.
        EXPECT_EQ(script(shell, *main, R"(
            const frame = document.createElement('iframe');
            const loaded = new Promise(resolve => frame.onload = resolve);
            frame.src = '/blank';
            document.body.appendChild(frame);
            await loaded;
            return typeof frame.contentWindow.quillonDesktop;
        )"),
                  "\"undefined\"");

        // The offline page: a built-in page the main window may show.
        const auto builtin = addresses::offline_url(service->origin(), *Url::parse(service->origin() + "/"));
        ASSERT_TRUE(main->navigate(builtin));
        // Both conditions are needed: the page being left is not loading either, so an idle window
        // alone would not prove that the new page is there.
        ASSERT_TRUE(wait_until([&] {
            const auto info = shell.inspect(main->id());
            return main->url() == builtin && info && !info->loading;
        }));
        EXPECT_EQ(script(shell, *main, "return typeof window.quillonDesktop;"), "\"undefined\"");
    });
}

TEST_F(MainWindow, ShowsItselfWhenItsFirstPageNeverFinishesLoading) {
    devservice::Rule stall;
    // The answer is held back for 120 seconds while the reveal delay below is one second, so a
    // window that shows and is still loading was revealed by the delay.
    stall.delay = 120s;
    service->set_rule("/stalled", stall);
    auto config = service.app_config();
    config.main_reveal_delay = 1s;
    run_program(config, [&](TestShell& shell) {
        ASSERT_TRUE(app::open_main_window(shell, "/stalled"));
        const auto main = wait_for_window(shell, "main");
        ASSERT_TRUE(main);
        ASSERT_TRUE(wait_visible(shell, *main));
        EXPECT_TRUE(shell.inspect(main->id())->loading) << "shown by its page, not by the delay";
    });
}

}  // namespace
}  // namespace karvo::e2e

namespace karvo::e2e {
namespace {

// Waits until the window's current load has ended, however it ended.
bool wait_settled(TestShell& shell, const shell::Window& window) {
    // Tells only that loading has stopped, not where or with what result, so callers check the
    // address or the request counts themselves. A window that cannot be inspected counts as not
    // settled.
    return wait_until([&] {
        const auto info = shell.inspect(window.id());
        return info && !info->loading;
    });
}

TEST_F(MainWindow, LoadsNothingFromAServerItCannotTrust) {
    // Without the development CA the stand-in's certificate is unknown: the load fails, with no bypass.
    auto untrusting = service.app_config();
    // Only this copy of the configuration loses the CA; the service keeps presenting the same
    // certificate.
    untrusting.dev_ca_pem.clear();
    run_program(untrusting, [&](TestShell& shell) {
        ASSERT_TRUE(app::open_main_window(shell, "/projects"));
        const auto main = wait_for_window(shell, "main");
        ASSERT_TRUE(main);
        // No answer that can be trusted is no answer: the window ends on the offline page.
        EXPECT_TRUE(wait_until([&] {
            // The window may have no address yet, so it is tested before its parts are read.
            const auto url = main->url();
            return url && url->scheme() == "app" && url->path() == "/offline.html";
        }));
        // The TLS handshake fails before any HTTP request is sent, so the service has nothing to
        // count.
        EXPECT_EQ(service->count("/projects"), 0u);
    });
}

TEST_F(MainWindow, TrustsTheDevelopmentCAForTheServiceHostOnly) {
    run([&](TestShell& shell) {
        const auto main = open_main_loaded(shell, "/projects");
        ASSERT_TRUE(main);
        // The control case: under its host name the service is trusted and the page is fetched
        // once.
        EXPECT_EQ(service->count("/projects"), 1u);
        // The same server under its address rather than its host name: the CA does not cover it.
        // (The service's web sign-in lets the main window go to any https address.)
        shell->state<app::Desktop>()->web_sign_in = true;
        // The port is the same, so the same server would answer; only the host in the address
        // differs.
        const auto elsewhere = Url::parse("https://127.0.0.1:" + std::to_string(service->port()) + "/blank");
        ASSERT_TRUE(main->navigate(*elsewhere));
        ASSERT_TRUE(wait_settled(shell, *main));
        // The address is kept even though the load failed, so it proves nothing about trust; the
        // count of zero below does.
        EXPECT_EQ(main->url(), *elsewhere) << "the engine's error page for the address";
        EXPECT_EQ(service->count("/blank"), 0u);
    });
}

}  // namespace
}  // namespace karvo::e2e
