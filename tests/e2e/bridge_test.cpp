/*
 * Drives the running program from page script and checks which pages can call its native commands,
 * what those commands answer, and what the built-in origin serves. The tests act inside run(), and
 * most compare the JSON a script hands back with an exact value. The service's request log is a
 * second witness: several tests clear it once the page is up and count requests afterwards, so a
 * command that ran shows there even if the page reports nothing.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "addresses/rules.hpp"
#include "app/windows.hpp"
#include "harness.hpp"

namespace karvo::e2e {
namespace {

using CommandBridge = ProgramTest;
using PagePolicy = ProgramTest;

using nlohmann::json;

// Calls a command from the page and returns {"ok": result} or {"rejected": message}.
json invoke(TestShell& shell, const shell::Window& window, const std::string& call) {
    // The call is pasted in as JavaScript source, so a case can pass values JSON cannot hold, such
    // as an arrow function. The await has to stay inside the try: without it a rejected promise
    // would escape the catch.
    const std::string text = script(shell, window,
                                    "try { return {ok: await window.__KARVO_INTERNALS__.invoke(" + call +
                                        ")}; } catch (error) { return {rejected: String(error.message)}; }");
    // Parsing an empty string would throw; a null json makes the caller's comparison fail instead.
    return text.empty() ? json() : json::parse(text);
}

TEST_F(CommandBridge, TheSignInPageReachesEachCommand) {
    run([&](TestShell& shell) {
        const auto login = wait_sign_in_page(shell);
        ASSERT_TRUE(login);
        EXPECT_EQ(invoke(shell, *login, "'login_config'")["ok"]["auth"]["allowSignup"], true);
        // There are two levels of ok: the outer one says the promise resolved, the inner false is
        // the command's own answer. A wrong password is thus a normal result, not a rejection.
        EXPECT_EQ(invoke(shell, *login, "'login_submit', {email: 'demo@karvo.test', password: 'wrong'}"),
                  json({{"ok", {{"ok", false}, {"error", "Invalid email or password"}}}}));
        EXPECT_EQ(invoke(shell, *login, "'login_mfa', {token: 'no-such-token', code: '123456', kind: 'totp'}"),
                  json({{"ok", {{"ok", false}, {"error", "Invalid code"}}}}));
        // The count shows that the made-up token went to the service, once, and was not turned
        // down inside the program.
        EXPECT_EQ(service->count("/api/auth/mfa/totp/verify"), 1u);

        // The command closes the calling window, so its answer has nowhere to go; the call is made
        // after the script has answered, which a closed window could not do.
        script(shell, *login,
               "setTimeout(() => window.__KARVO_INTERNALS__.invoke('login_browser', {mode: 'signin'})); return true;");
        const auto main = wait_for_window(shell, "main");
        ASSERT_TRUE(main);
        EXPECT_TRUE(wait_until([&] { return !shell.window("login"); })) << "the sign-in window closes";
        EXPECT_TRUE(wait_until([&] {
            const auto url = main->url();
            return url && url->str() == service->origin() + "/login";
        }));
    });
}

TEST_F(CommandBridge, RefusesUnknownCommandsAndBadArgumentsBeforeAnythingRuns) {
    run([&](TestShell& shell) {
        const auto login = wait_sign_in_page(shell);
        ASSERT_TRUE(login);
        // Cleared after the page is up, so that the empty log at the end speaks for the refused
        // calls alone.
        service->clear_requests();
        struct Case {
            const char* call;
            const char* refusal;
        };
        // In turn: an unknown name, a missing field, a number for a string, arguments that are no
        // object, a null, and a function.
        const Case cases[] = {
            {"'login_delete_everything'", "unknown command login_delete_everything"},
            {"'login_submit', {email: 'demo@karvo.test'}", "invalid arguments for command login_submit"},
            {"'login_submit', {email: 'demo@karvo.test', password: 42}", "invalid arguments for command login_submit"},
            {"'login_submit', 'demo@karvo.test'", "invalid arguments for command login_submit"},
            {"'login_mfa', {token: 't', code: null, kind: 'totp'}", "invalid arguments for command login_mfa"},
            {"'login_browser', {mode: () => 'signin'}", "invalid arguments for command login_browser"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.call);
            EXPECT_EQ(invoke(shell, *login, c.call), json({{"rejected", c.refusal}}));
        }
        EXPECT_TRUE(service->requests().empty()) << "no command ran";
        // The service log need not show a login_browser that ran, but the main window it opens
        // would.
        EXPECT_FALSE(shell.window("main"));
    });
}

TEST_F(CommandBridge, NoOtherPageHasAnyWayToCallACommand) {
    run([&](TestShell& shell) {
        ASSERT_TRUE(wait_sign_in_page(shell));
        const auto main = open_main_loaded(shell, "/projects");
        ASSERT_TRUE(main);
        service->clear_requests();
        // Lists each way in that the page can see, so "[]" is the only passing answer. Where the
        // handler exists the probe also posts a real command and swallows the error, leaving the
        // request count at the end to tell whether it ran.
        const std::string probe = R"(
            const reachable = [];
            if (window.__KARVO_INTERNALS__ !== undefined) reachable.push('internals');
            if (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.karvo) {
                reachable.push('handler');
                try { await window.webkit.messageHandlers.karvo.postMessage(JSON.stringify({cmd: 'login_config', args: {}})); }
                catch (error) {}
            }
            return reachable;
        )";
        EXPECT_EQ(script(shell, *main, probe), "[]") << "service page in the main window";

        script(shell, *main, "window.open('/projects?popup=1', '_blank'); return true;");
        const auto popup = wait_for_window(shell, "app-1");
        // Probing too early could examine the pop-up's first blank document and pass for the wrong
        // reason. path() leaves out the query, so "/projects?popup=1" compares as "/projects".
        ASSERT_TRUE(popup && wait_until([&] {
                        const auto info = shell.inspect(popup->id());
                        const auto url = popup->url();
                        return url && url->path() == "/projects" && info && !info->loading;
                    }));
        EXPECT_EQ(script(shell, *popup, probe), "[]") << "service page in a pop-up";

        const auto offline = addresses::offline_url(service->origin(), *Url::parse(service->origin() + "/"));
        ASSERT_TRUE(main->navigate(offline));
        // The address is compared as well as the loading flag, which can still be false for the
        // old page just after navigate().
        ASSERT_TRUE(wait_until([&] { return main->url() == offline && !shell.inspect(main->id())->loading; }));
        EXPECT_EQ(script(shell, *main, probe), "[]") << "offline page";
        EXPECT_EQ(service->count("/api/auth/config"), 0u);
    });
}

TEST_F(PagePolicy, ObjectPrototypeIsFrozenInEveryFrameOfServicePages) {
    run([&](TestShell& shell) {
        const auto main = open_main_loaded(shell, "/projects");
        ASSERT_TRUE(main);
        // A frame has its own Object, so it is checked apart from the top page. Sloppy code drops
        // a write to a frozen object silently, so that write is judged by reading a fresh object;
        // strict code throws a TypeError. onload is set before src so the load cannot be missed.
        EXPECT_EQ(json::parse(script(shell, *main, R"(
            const frame = document.createElement('iframe');
            const loaded = new Promise(resolve => frame.onload = resolve);
            frame.src = '/blank';
            document.body.appendChild(frame);
            await loaded;
            Object.prototype.polluted = 1;
            let strict = 'no error';
            try { (function () { 'use strict'; frame.contentWindow.Object.prototype.polluted = 1; })(); }
            catch (error) { strict = error.constructor.name; }
            return {top: ({}).polluted === undefined, frame: new frame.contentWindow.Object().polluted === undefined, strict};
        )")),
                  json({{"top", true}, {"frame", true}, {"strict", "TypeError"}}));
    });
}

TEST_F(PagePolicy, BuiltInPagesRunNoInlineScriptAndCannotFetchTheService) {
    run([&](TestShell& shell) {
        const auto login = wait_sign_in_page(shell);
        ASSERT_TRUE(login);
        service->clear_requests();
        // An allowed inline script would run as it is appended, so its flag can be read without
        // waiting. The styled check shows that the page's own stylesheet still applies.
        EXPECT_EQ(json::parse(script(shell, *login, R"(
            const inline = document.createElement('script');
            inline.textContent = 'window.inlineRan = true;';
            document.body.appendChild(inline);
            let fetched = 'fetched';
            try { await fetch(')" + service->origin() + R"(/api/auth/config'); } catch (error) { fetched = 'blocked'; }
            return {inlineRan: window.inlineRan === true, fetched,
                    styled: getComputedStyle(document.querySelector('.card')).display === 'flex'};
        )")),
                  json({{"inlineRan", false}, {"fetched", "blocked"}, {"styled", true}}));
        // A fetch refused only for its cross-origin answer would also reject, yet reach the
        // service; zero requests means it was never sent.
        EXPECT_EQ(service->count("/api/auth/config"), 0u);
    });
}

TEST_F(PagePolicy, EveryBuiltInFileIsServedByteForByte) {
    // Resolved from this source file's path at compile time, so the source tree must still be
    // there when the test runs.
    const auto ui = std::filesystem::path(__FILE__).parent_path() / ".." / ".." / "ui";
    run([&](TestShell& shell) {
        // A plain text document of the built-in origin has no content policy, so from there the
        // other files can be read as the engine receives them.
        const auto reader = shell->build_window(
            shell::WindowBuilder("test-reader", *Url::parse("app://localhost/app.css")).visible(false).spec());
        ASSERT_TRUE(reader);
        ASSERT_TRUE(wait_until([&] { return !shell.inspect(reader->id())->loading; }));
        const json served = json::parse(script(shell, *reader, R"(
            const files = {};
            for (const name of ['login.html', 'login.js', 'offline.html', 'stopped.html', 'return.js', 'i18n.js', 'app.css',
                                'missing.js']) {
                const response = await fetch('/' + name);
                files[name] = {status: response.status, type: response.headers.get('content-type'),
                               policy: response.headers.get('content-security-policy'), text: await response.text()};
            }
            return files;
        )"));
        for (const char* name :
             {"login.html", "login.js", "offline.html", "stopped.html", "return.js", "i18n.js", "app.css"}) {
            SCOPED_TRACE(name);
            // Each name here must also be in the script's list: served is const, and looking up an
            // absent key in a const json is undefined.
            const auto& file = served[name];
            EXPECT_EQ(file["status"], 200);
            EXPECT_EQ(file["text"], read_file(ui / name));
            // A missing header arrives as null, so app.css gives false on both sides and
            // login.html true.
            const bool html = std::string(name).ends_with(".html");
            EXPECT_EQ(file["policy"].is_string(), html) << "the content policy goes with the pages";
        }
        EXPECT_EQ(served["login.js"]["type"], "text/javascript");
        EXPECT_EQ(served["app.css"]["type"], "text/css");
        // fetch resolves on a 404 too, so the missing file can sit in the same loop as the others.
        EXPECT_EQ(served["missing.js"]["status"], 404);
    });
}

}  // namespace
}  // namespace karvo::e2e
