/*
 * Checks the window policy in two ways: by calling its decision functions with a window kind and
 * the test server, and by sending events to windows of an in-memory shell whose handlers were set
 * by the policy. Tests of the second sort set up the desktop state first, then build windows, then
 * address them by label. That state carries the web sign-in flag, the pop-up counter and the
 * recorded page address of each window, so a test can change it between events. Handing an address
 * to the system is a queued task, so its result can be seen only after the shell has run its
 * tasks.
 */
#include "app/policy.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/windows.hpp"
#include "fixture.hpp"

namespace karvo::testing {
namespace {

using app::WindowKind;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Throws on text that does not parse, so a mistyped table row ends the test with the text in the
// message and cannot pass for an address the policy refused.
Url url(std::string_view text) {
    auto parsed = Url::parse(text);
    if (!parsed) throw std::invalid_argument("test address does not parse: " + std::string(text));
    return *parsed;
}

// A window of the given kind, built through the policy as the window code builds its windows.
void build_window(MemoryShell& shell, const std::string& label, WindowKind kind,
                  shell::FirstPage page = url("about:blank")) {
    // Both the page and the builder are moved on, so neither may be used again after the build.
    shell::WindowBuilder builder(label, std::move(page));
    // A fatal assertion in a void helper returns from the helper alone: the failure is recorded
    // with the label, but the calling test goes on to its next statement.
    ASSERT_TRUE(app::apply_window_policy(std::move(builder), shell, kind).build(shell)) << label;
}

// One window of each kind: "login", "main" and the pop-up "app-1".
void build_every_kind(MemoryShell& shell) {
    // These windows are built directly, not asked for by a page, so the pop-up counter stays at 1
    // although "app-1" now exists. A service page asking for a new window after this would be
    // given the label already in use, and its build would fail.
    build_window(shell, "login", WindowKind::SignIn);
    build_window(shell, "main", WindowKind::Main);
    build_window(shell, "app-1", WindowKind::Popup);
}

// A navigation or new window as the user's click asks for it, and as a page's script alone does.
shell::NavigationRequest clicked(std::string_view address) { return {url(address), true}; }
// The second member says whether the user asked for it. An address that would be handed to the
// system for a click is refused when it is false, while an address that stays in the window is
// allowed either way.
shell::NavigationRequest scripted(std::string_view address) { return {url(address), false}; }

// What becomes of an address when the user asked for it. The tables state only this case and work
// out the scripted one from it: Stays remains allowed, Handed turns into a refusal, Dropped is
// refused as before.
enum class Fate { Stays, Handed, Dropped };

// Text for failure traces. The switch has no default, so a compiler that checks enum switches can
// point out an enumerator added later without a case.
const char* name_of(Fate fate) {
    switch (fate) {
        case Fate::Stays: return "stays";
        case Fate::Handed: return "handed to the system";
        case Fate::Dropped: return "dropped";
    }
    // Reached only by a value outside the enumerators, which a cast can produce.
    return "?";
}

// The verdict expected for a request the user made. For a new window, Stays means that a pop-up
// opens, since Allow is also the verdict that lets one be built.
shell::NavigationVerdict verdict_of(Fate fate) {
    switch (fate) {
        case Fate::Stays: return shell::NavigationVerdict::Allow;
        case Fate::Handed: return shell::NavigationVerdict::HandToSystem;
        case Fate::Dropped: return shell::NavigationVerdict::Refuse;
    }
    // A value outside the enumerators is treated as the strictest verdict.
    return shell::NavigationVerdict::Refuse;
}

// Calls the decision function itself, without a shell. Each row is judged in six contexts, three
// window kinds with the web sign-in off and underway, and in each context once clicked and once
// scripted, which makes twelve checks a row.
TEST(NavigationPolicy, EveryKindOfWindowWithAndWithoutWebSignIn) {
    // Only the main window has a second column for the web sign-in, because the state changes
    // nothing for the other two kinds; the contexts below pass the same expected fate for both
    // states there.
    struct Row {
        const char* address;
        Fate sign_in, main, main_web_sign_in, popup;
    };
    using enum Fate;
    // The query of a built-in page is judged decoded and whatever its order.
    // "path=%2F%2Fevil.example" becomes "//evil.example", which resolves to another host, and
    // "%2F%5C" becomes "/\", which address parsers read as "//" for https. Two "server" values are
    // refused even when the first is the service. A pop-up may show the stopped page for the
    // service but not the offline page.
    const Row rows[] = {
        {"https://service.test/orgs/acme/projects?tab=2#top", Handed, Stays, Stays, Stays},
        {"HTTPS://Service.TEST:443", Handed, Stays, Stays, Stays},
        {"blob:https://service.test/5f0c", Dropped, Stays, Stays, Stays},
        {"https://service.test:8443/orgs", Handed, Handed, Stays, Handed},
        {"http://service.test/orgs", Handed, Handed, Handed, Handed},
        {"https://example.org/docs?q=1#part", Handed, Handed, Stays, Handed},
        {"HTTPS://Example.ORG:443", Handed, Handed, Stays, Handed},
        {"http://example.org/", Handed, Handed, Handed, Handed},
        {"mailto:support@karvo.test?subject=Hi", Handed, Handed, Handed, Handed},
        // The built-in pages are served under "app", so "any https address" does not take them in.
        {"app://localhost/login.html", Stays, Dropped, Dropped, Dropped},
        {"app://localhost/login.html?lang=tr#form", Stays, Dropped, Dropped, Dropped},
        // The offline page only ever speaks of the service: one about another address is refused.
        {"app://localhost/offline.html?server=https%3A%2F%2Fservice.test&path=%2Forgs", Dropped, Stays, Stays, Dropped},
        {"app://localhost/offline.html?path=%2F&server=https://service.test", Dropped, Stays, Stays, Dropped},
        {"app://localhost/offline.html", Dropped, Dropped, Dropped, Dropped},
        {"app://localhost/offline.html?server=https%3A%2F%2Fevil.example&path=%2F", Dropped, Dropped, Dropped, Dropped},
        {"app://localhost/offline.html?server=https%3A%2F%2Fservice.test&server=https%3A%2F%2Fevil.example", Dropped,
         Dropped, Dropped, Dropped},
        {"app://localhost/offline.html?server=https%3A%2F%2Fservice.test.evil.example", Dropped, Dropped, Dropped,
         Dropped},
        // Nor one whose Reload would lead off the service.
        {"app://localhost/offline.html?server=https%3A%2F%2Fservice.test&path=%2F%2Fevil.example", Dropped, Dropped,
         Dropped, Dropped},
        {"app://localhost/stopped.html?server=https%3A%2F%2Fservice.test&path=%2F%5Cevil.example", Dropped, Dropped,
         Dropped, Dropped},
        // So does the page shown when a window's page stopped; the sign-in window's returns to its own page.
        {"app://localhost/stopped.html?server=https%3A%2F%2Fservice.test&path=%2Forgs", Dropped, Stays, Stays, Stays},
        {"app://localhost/stopped.html?server=https%3A%2F%2Fevil.example&path=%2F", Dropped, Dropped, Dropped, Dropped},
        {"app://localhost/stopped.html?page=login.html", Stays, Dropped, Dropped, Dropped},
        {"app://localhost/stopped.html?page=offline.html", Dropped, Dropped, Dropped, Dropped},
        {"app://localhost/sub/login.html", Dropped, Dropped, Dropped, Dropped},
        {"app://localhost/login.html/", Dropped, Dropped, Dropped, Dropped},
        {"app://localhost/sub/offline.html", Dropped, Dropped, Dropped, Dropped},
        {"app://localhost:8080/login.html", Dropped, Dropped, Dropped, Dropped},
        {"https://localhost/login.html", Handed, Handed, Stays, Handed},
        {"about:blank", Dropped, Dropped, Dropped, Dropped},
        {"data:text/html,<p>hi</p>", Dropped, Dropped, Dropped, Dropped},
        {"file:///report.pdf", Dropped, Dropped, Dropped, Dropped},
        {"tel:+15550100", Dropped, Dropped, Dropped, Dropped},
        {"blob:https://example.org/5f0c", Dropped, Dropped, Dropped, Dropped},
        {"javascript:alert(1)", Dropped, Dropped, Dropped, Dropped},
        {"ftp://service.test/file", Dropped, Dropped, Dropped, Dropped},
        {"karvo-x://open/thing", Dropped, Dropped, Dropped, Dropped},
    };
    for (const Row& row : rows) {
        // One window kind and web sign-in state, with the column of the row that applies to them.
        struct Context {
            WindowKind kind;
            app::WebSignIn web_sign_in;
            Fate fate;
        };
        using enum app::WebSignIn;
        // The sign-in window and pop-ups appear with both states and one fate, which proves that
        // the web sign-in loosens the rules for the main window alone.
        const Context contexts[] = {
            {WindowKind::SignIn, Off, row.sign_in}, {WindowKind::SignIn, Underway, row.sign_in},
            {WindowKind::Main, Off, row.main},      {WindowKind::Main, Underway, row.main_web_sign_in},
            {WindowKind::Popup, Off, row.popup},    {WindowKind::Popup, Underway, row.popup},
        };
        for (const Context& context : contexts) {
            // Scoped enums have no stream output of their own, so kind and state are printed as
            // numbers. The trace names the fate of a click, also when the scripted check is the
            // one that fails.
            SCOPED_TRACE(::testing::Message()
                         << row.address << " in window kind " << int(context.kind) << " with web sign-in "
                         << int(context.web_sign_in) << ": " << name_of(context.fate));
            EXPECT_EQ(app::navigation_verdict(context.kind, test_server, context.web_sign_in, clicked(row.address)),
                      verdict_of(context.fate));
            // The same navigation without the user's input is decided alike, and nothing leaves.
            EXPECT_EQ(app::navigation_verdict(context.kind, test_server, context.web_sign_in, scripted(row.address)),
                      context.fate == Stays ? shell::NavigationVerdict::Allow : shell::NavigationVerdict::Refuse);
        }
    }
}

TEST(NavigationPolicy, TheWebSignInLetsTheMainWindowGoAnywhereForALimitedTime) {
    using namespace std::chrono_literals;
    using enum app::WebSignIn;
    // A fixed starting point, passed in together with the current time, keeps the result
    // independent of the real clock and lets the limit be tested without waiting.
    const std::chrono::steady_clock::time_point began{1000h};
    struct Case {
        bool set;
        // Time passed since the start; adding it to the starting point gives the moment at which
        // the state is asked for.
        std::chrono::steady_clock::duration since;
        app::WebSignIn state;
    };
    // The limit is exclusive: at 14 min 59 s, or 899 seconds, the sign-in is still underway, and
    // at exactly 15 min it is off. Without the flag it is off even at 0 s, so a fresh starting
    // time alone does not switch it on.
    const Case cases[] = {
        {true, 0s, Underway},          {true, 14min + 59s, Underway}, {true, 15min, Off},
        {true, 3h, Off},               {false, 0s, Off},              {false, 1min, Off},
    };
    for (const auto& c : cases) {
        // The count is in the steady clock's own ticks, whose length depends on the standard
        // library, so it is not a number of seconds.
        SCOPED_TRACE(::testing::Message() << "set " << c.set << ", " << c.since.count() << " ticks on");
        EXPECT_EQ(app::web_sign_in_at(c.set, began, began + c.since), c.state);
    }
}

// The name is wanted only while the main window may be on a foreign web page, so the answer
// depends on the state as well as on the address.
TEST(SiteToName, OnlyAnotherSitesPageDuringTheWebSignInIsNamed) {
    using enum app::WebSignIn;
    struct Case {
        app::WebSignIn web_sign_in;
        const char* address;
        // The expected host, with the port when it is not the scheme's default; std::nullopt means
        // that there is nothing to name.
        std::optional<std::string> site;
    };
    const Case cases[] = {
        {Underway, "https://accounts.example.com/o/authorize?client=k#f", "accounts.example.com"},
        {Underway, "HTTPS://Accounts.Example.COM:443/", "accounts.example.com"},
        {Underway, "https://idp.example:8443/mfa", "idp.example:8443"},
        {Underway, "http://idp.example/", "idp.example"},
        {Underway, "https://service.test.example/login", "service.test.example"},
        {Underway, "https://login.service.test/", "login.service.test"},
        {Underway, "https://service.test:8443/login", "service.test:8443"},
        {Underway, "http://service.test/login", "service.test"},
        {Underway, "https://service.test/login/sso", std::nullopt},
        {Underway, "https://SERVICE.test:443/orgs", std::nullopt},
        {Underway, "app://localhost/offline.html", std::nullopt},
        {Underway, "about:blank", std::nullopt},
        {Underway, "data:text/html,<p>provider</p>", std::nullopt},
        {Off, "https://accounts.example.com/o/authorize", std::nullopt},
        {Off, "https://service.test/orgs", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.address << " with web sign-in " << int(c.web_sign_in));
        EXPECT_EQ(app::site_to_name(c.web_sign_in, test_server, url(c.address)), c.site);
    }
}

// Takes the same decisions through the handlers of built windows, to show that each handler passes
// on its own window's kind and the current web sign-in state, and that a hand-over really reaches
// the system.
TEST(NavigationPolicy, EachWindowJudgesByItsKindAndTheProgramsStateAtThatMoment) {
    struct Case {
        const char* label;
        const char* address;
        bool web_sign_in;
        Fate fate;
        const char* handed_as = nullptr;  // the serialised form, when it differs from `address`
    };
    using enum Fate;
    // The pairs to compare are those for example.org: the main window hands it over with the flag
    // off and keeps it with the flag on, while "app-1" hands it over even with the flag on.
    const Case cases[] = {
        {"login", "app://localhost/login.html", false, Stays},
        {"login", "https://service.test/orgs", true, Handed},
        {"main", "https://service.test/orgs", false, Stays},
        {"main", "https://example.org/docs?q=1#part", false, Handed},
        {"main", "HTTPS://Example.ORG:443", false, Handed, "https://example.org/"},
        {"main", "https://example.org/docs?q=1#part", true, Stays},
        {"main", "tel:+15550100", false, Dropped},
        {"app-1", "HTTPS://Service.TEST:443", false, Stays},
        {"app-1", "https://example.org/", true, Handed},
        {"app-1", "HTTPS://Example.ORG:443", true, Handed, "https://example.org/"},
        {"app-1", "app://localhost/offline.html", false, Dropped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.address << " in " << c.label << " with web_sign_in " << c.web_sign_in
                                          << ": " << name_of(c.fate));
        // Each row gets a fresh shell, so the list of opened addresses starts empty and the window
        // count does not depend on earlier rows.
        MemoryShell shell;
        auto desktop = manage_desktop(shell);
        build_every_kind(shell);
        desktop->web_sign_in = c.web_sign_in;  // read at each navigation, not when built

        EXPECT_EQ(shell.navigation(c.label, clicked(c.address)), verdict_of(c.fate));
        EXPECT_THAT(shell.opened(), IsEmpty()) << "the hand-over runs on the blocking pool";
        // The verdict has been returned by now; only this call lets the queued opening happen, so
        // the list must be looked at once before it and once after.
        shell.run_tasks();
        if (c.fate == Fate::Handed) {
            EXPECT_THAT(shell.opened(), ElementsAre(c.handed_as ? c.handed_as : c.address));
        } else {
            EXPECT_THAT(shell.opened(), IsEmpty());
        }
        // No navigation verdict opens or closes a window: the three built above remain.
        EXPECT_EQ(shell.window_count(), 3u);

        // A copy, not a reference, since for a handed row the list already holds the address from
        // the click and must be compared with its later state.
        const auto before = shell.opened();
        // The check excludes one verdict instead of naming one, because a row that stays is still
        // allowed when scripted while the others are refused.
        EXPECT_NE(shell.navigation(c.label, scripted(c.address)), shell::NavigationVerdict::HandToSystem);
        shell.run_tasks();
        EXPECT_EQ(shell.opened(), before) << "nothing leaves without the user's input";
    }
}

// The verdict is given before the opening is tried, so a refusal by the system cannot change it.
// The test shows that such a failure leads to no retry and no further request.
TEST(NavigationPolicy, AHandOverTheSystemRefusesShowsNothing) {
    MemoryShell shell;
    manage_desktop(shell);
    build_every_kind(shell);
    // Must come before the tasks run, since that is when the shell is asked to open the address.
    shell.refuse(Request::OpenUri);
    // Removes the lines of the three builds, so that the log compared at the end holds the
    // hand-over alone.
    shell.clear_log();
    EXPECT_EQ(shell.navigation("main", clicked("https://example.org/")), shell::NavigationVerdict::HandToSystem);
    // One task for one hand-over; a follow-up queued after the failure would raise the count.
    EXPECT_EQ(shell.run_tasks(), 1u);
    EXPECT_THAT(shell.opened(), IsEmpty());
    // The log keeps attempts and the opened list keeps successes, which is why the address appears
    // here and not there.
    EXPECT_THAT(shell.log(), ElementsAre("open https://example.org/"));
}

// Follows an allowed request to the window built for it: its label, size, position, link to the
// opener and handlers.
TEST(NewWindowPolicy, ServicePagesOpenNumberedPopupsFromTheMainWindowAndFromPopups) {
    MemoryShell shell;
    auto desktop = manage_desktop(shell);
    build_window(shell, "main", WindowKind::Main, url("https://service.test/orgs/acme"));
    shell.clear_log();

    struct Case {
        const char* from;
        const char* address;
        // Without a size the pop-up is expected to be 1280 by 800; without a position none is set
        // on the builder.
        std::optional<shell::LogicalSize> size;
        std::optional<shell::LogicalPosition> position;
        const char* label;
        double width, height;
    };
    // The rows share one shell and their order matters. The third and fourth are asked for by
    // "app-1" and "app-2", which the first two create, and the numbers run on whichever window
    // asks.
    const Case cases[] = {
        {"main", "https://service.test/orgs/acme/popup", {}, {}, "app-1", 1280, 800},
        {"main", "https://service.test/report?id=7", shell::LogicalSize{640, 480}, shell::LogicalPosition{30, 40},
         "app-2", 640, 480},
        {"app-1", "https://service.test/orgs/acme/popup", {}, {}, "app-3", 1280, 800},
        {"app-2", "HTTPS://SERVICE.TEST:443/x", shell::LogicalSize{300, 200}, {}, "app-4", 300, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.address << " from " << c.from);
        // The request below is written with 0 in its fourth place, yet the built window must name
        // this id as its opener.
        const shell::WindowId opener = shell.window(c.from)->id();
        const auto made = shell.new_window(c.from, {url(c.address), c.size, c.position, 0});
        EXPECT_EQ(made.verdict, shell::NavigationVerdict::Allow);
        // Stops the test on an empty window, which the next line would otherwise dereference.
        ASSERT_TRUE(made.window);
        EXPECT_EQ(made.window->label(), c.label);
        const auto popup = shell.record(c.label);
        ASSERT_TRUE(popup);
        const auto& built = popup->spec;
        // The pop-up starts on a blank page and the wanted address travels in the opener request,
        // so the two are checked apart. std::get throws if the first page is not a plain address.
        EXPECT_EQ(std::get<Url>(built.first_page).str(), "about:blank");
        EXPECT_EQ(built.title, "Karvo");
        ASSERT_TRUE(built.inner_size);
        EXPECT_EQ(built.inner_size->width, c.width);
        EXPECT_EQ(built.inner_size->height, c.height);
        EXPECT_EQ(built.position.has_value(), c.position.has_value());
        // The presence check before this does not stop the test, so both sides are tested again
        // before they are read.
        if (c.position && built.position) {
            EXPECT_EQ(built.position->x, c.position->x);
            EXPECT_EQ(built.position->y, c.position->y);
        }
        ASSERT_TRUE(built.opener_request);
        EXPECT_EQ(built.opener_request->address, url(c.address));
        EXPECT_EQ(built.opener_request->opener, opener);
        // A pop-up must carry all five handlers, or the pages in it, and the windows those open in
        // turn, would run without the policy.
        EXPECT_TRUE(built.on_navigation && built.on_new_window && built.on_permission && built.on_page_load &&
                    built.on_download);
    }
    // The counter holds the next number to give out: it starts at 1, and four pop-ups leave it at
    // 5.
    EXPECT_EQ(desktop->popup_counter, 5u);
    EXPECT_THAT(shell.log(), ElementsAre("build app-1 about:blank", "build app-2 about:blank",
                                         "build app-3 about:blank", "build app-4 about:blank"));
    // Running the tasks first gives the empty list its meaning: an address that opened in a pop-up
    // was not handed over as well.
    shell.run_tasks();
    EXPECT_THAT(shell.opened(), IsEmpty());

    // The pop-up follows the pop-up rules, not those of the window that opened it.
    desktop->web_sign_in = true;
    // With the web sign-in underway the main window would keep example.org, and it may show the
    // offline page for the service; a pop-up that took over its opener's kind would fail the next
    // two checks.
    EXPECT_EQ(shell.navigation("app-1", clicked("https://service.test/orgs/acme")), shell::NavigationVerdict::Allow);
    EXPECT_EQ(shell.navigation("app-1", clicked("https://example.org/")), shell::NavigationVerdict::HandToSystem);
    EXPECT_EQ(shell.navigation("app-1", clicked("app://localhost/offline.html")), shell::NavigationVerdict::Refuse);
    shell.run_tasks();
    EXPECT_THAT(shell.opened(), ElementsAre("https://example.org/"));
}

// The number is taken before the build is tried, so a failed build leaves a gap and the next
// request does not run into the same label again.
TEST(NewWindowPolicy, ANumberIsUsedUpEvenWhenTheWindowCannotBeBuiltAndNumbersWrap) {
    MemoryShell shell;
    auto desktop = manage_desktop(shell);
    build_window(shell, "main", WindowKind::Main);
    // Used for every request in this test, so the differences in outcome come from the counter and
    // the shell alone.
    const shell::NewWindowRequest request{url("https://service.test/popup"), {}, {}, 0};

    // Makes the build of this one label fail; "app-2" can still be built.
    shell.refuse(Request::Build, "app-1");
    shell.clear_log();
    const auto first = shell.new_window("main", request);
    EXPECT_EQ(first.verdict, shell::NavigationVerdict::Refuse) << "nothing opens, and nothing leaves";
    EXPECT_FALSE(first.window);
    const auto second = shell.new_window("main", request);
    ASSERT_TRUE(second.window);
    EXPECT_EQ(second.window->label(), "app-2");
    // The failed attempt is logged too, which shows that the first request got as far as the build
    // and was not turned down by the verdict.
    EXPECT_THAT(shell.log(), ElementsAre("build app-1 about:blank", "build app-2 about:blank"));

    // A label still in use fails the build too, and is passed over in the same way.
    desktop->popup_counter = 2;
    // "app-2" is still open from above, so the build fails, and the counter moves from 2 to 3 all
    // the same.
    EXPECT_FALSE(shell.new_window("main", request).window);
    EXPECT_EQ(desktop->popup_counter, 3u);

    // The largest 32-bit value, 4294967295, is used as a number like any other. Unsigned addition
    // then wraps to 0, so the request after it gets "app-0".
    desktop->popup_counter = std::numeric_limits<std::uint32_t>::max();
    EXPECT_EQ(shell.new_window("main", request).window->label(), "app-4294967295");
    EXPECT_EQ(shell.new_window("main", request).window->label(), "app-0");
    shell.run_tasks();
    EXPECT_THAT(shell.opened(), IsEmpty()) << "a failed pop-up is not handed to the system";
}

// Calls the decision function for new windows, which takes no web sign-in state, unlike the one
// for navigation.
TEST(NewWindowPolicy, WhereTheRequestedPageGoes) {
    struct Case {
        const char* address;
        Fate sign_in, main, popup;  // asked for by the user; a page's script alone sends nothing out
    };
    using enum Fate;
    const Case cases[] = {
        // Stays: opens in a pop-up window of the program.
        {"https://service.test/orgs/acme/popup", Handed, Stays, Stays},
        {"HTTPS://SERVICE.TEST:443/x", Handed, Stays, Stays},
        {"https://service.test:8443/", Handed, Handed, Handed},
        {"http://service.test/a", Handed, Handed, Handed},
        {"https://example.org/a?b=c", Handed, Handed, Handed},
        {"mailto:support@karvo.test", Handed, Handed, Handed},
        {"app://localhost/login.html", Dropped, Dropped, Dropped},
        {"app://localhost/offline.html", Dropped, Dropped, Dropped},
        {"about:blank", Dropped, Dropped, Dropped},
        {"data:text/html,x", Dropped, Dropped, Dropped},
        {"blob:https://service.test/5f0c", Dropped, Stays, Stays},
        {"blob:https://example.org/5f0c", Dropped, Dropped, Dropped},
        {"tel:+15550100", Dropped, Dropped, Dropped},
        {"file:///report.pdf", Dropped, Dropped, Dropped},
    };
    for (const Case& c : cases) {
        const std::pair<WindowKind, Fate> kinds[] = {
            {WindowKind::SignIn, c.sign_in}, {WindowKind::Main, c.main}, {WindowKind::Popup, c.popup}};
        for (const auto& [kind, fate] : kinds) {
            SCOPED_TRACE(::testing::Message()
                         << c.address << " from window kind " << int(kind) << ": " << name_of(fate));
            // Within this loop the names clicked and scripted hide the helper functions, which
            // make navigation requests and would not fit here.
            const shell::NewWindowRequest clicked{url(c.address), {}, {}, 1, true};
            EXPECT_EQ(app::new_window_verdict(kind, test_server, clicked), verdict_of(fate));
            // A copy that differs in the user flag only, so that any change of verdict comes from
            // that flag.
            shell::NewWindowRequest scripted = clicked;
            scripted.user_initiated = false;
            EXPECT_EQ(app::new_window_verdict(kind, test_server, scripted),
                      fate == Stays ? shell::NavigationVerdict::Allow : shell::NavigationVerdict::Refuse);
        }
    }
}

// Takes the refused and handed-over cases through the handlers, to show that they build nothing,
// use up no number and send out at most the one address that was clicked.
TEST(NewWindowPolicy, RequestsThatOpenNoWindow) {
    struct Case {
        const char* from;
        const char* address;
        const char* handed;  // what reaches the system, or nothing
    };
    const Case cases[] = {
        {"login", "https://service.test/orgs/acme", "https://service.test/orgs/acme"},
        {"login", "https://example.org/a?b=c", "https://example.org/a?b=c"},
        {"login", "app://localhost/login.html", nullptr},
        {"main", "https://example.org/a", "https://example.org/a"},
        {"main", "http://service.test/a", "http://service.test/a"},
        {"main", "mailto:support@karvo.test", "mailto:support@karvo.test"},
        {"main", "about:blank", nullptr},
        {"main", "data:text/html,x", nullptr},
        {"main", "tel:+15550100", nullptr},
        {"main", "app://localhost/offline.html", nullptr},
        {"main", "app://localhost/login.html", nullptr},
        {"main", "blob:https://example.org/5f0c", nullptr},
        {"app-1", "https://service.test:8443/", "https://service.test:8443/"},
        {"app-1", "about:blank", nullptr},
        {"app-1", "file:///report.pdf", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.address << " from " << c.from);
        // A new shell for each row keeps the counter at 1 and the opened list empty at the start.
        MemoryShell shell;
        auto desktop = manage_desktop(shell);
        build_every_kind(shell);
        desktop->web_sign_in = true;  // has no say over new windows
        shell.clear_log();

        // A page's script alone sends nothing out.
        const auto scripted = shell.new_window(c.from, {url(c.address), shell::LogicalSize{100, 100}, {}, 0, false});
        EXPECT_EQ(scripted.verdict, shell::NavigationVerdict::Refuse);
        EXPECT_FALSE(scripted.window);
        shell.run_tasks();
        EXPECT_THAT(shell.opened(), IsEmpty());

        // Made in the same shell after the scripted request, so the single opened address expected
        // below must come from this click.
        const auto clicked = shell.new_window(c.from, {url(c.address), shell::LogicalSize{100, 100}, {}, 0, true});
        EXPECT_EQ(clicked.verdict,
                  c.handed ? shell::NavigationVerdict::HandToSystem : shell::NavigationVerdict::Refuse);
        EXPECT_FALSE(clicked.window);
        // Only a request that is allowed takes a number.
        EXPECT_EQ(desktop->popup_counter, 1u);
        EXPECT_EQ(shell.window_count(), 3u);
        // Has to be checked before the tasks run, because the hand-over adds its own line to the
        // log. Empty at this point means that no build was tried.
        EXPECT_THAT(shell.log(), IsEmpty());
        shell.run_tasks();
        if (c.handed) {
            EXPECT_THAT(shell.opened(), ElementsAre(c.handed));
        } else {
            EXPECT_THAT(shell.opened(), IsEmpty());
        }
    }
}

// A download needs three things together: a window kind that saves files, the user's request, and
// a source on the service's own origin.
TEST(DownloadPolicy, OnlyWhatTheUserAskedForFromTheServiceInItsOwnWindows) {
    struct Case {
        const char* source;
        bool saved;  // in the main window and pop-ups, asked for by the user
    };
    // The origin has to match in full, so the service's host on port 8443 or over plain http is
    // refused. A blob address counts by the origin written inside it: the service's own is saved,
    // while "blob:null", the form for a page without a usable origin, is not.
    const Case cases[] = {
        {"https://service.test/export/report.csv?month=5", true},
        {"https://service.test/export", true},
        {"blob:https://service.test/5f0c", true},
        // data: content says nothing of who made it: a frame of another site on a service page
        // can make a link to it, with any name.
        {"data:text/csv,a,b", false},
        {"data:application/x-desktop;base64,W0Rlc2t0b3AgRW50cnld", false},
        {"blob:https://example.org/5f0c", false},
        {"blob:null/5f0c", false},
        {"https://cdn.example/report.csv", false},
        {"https://service.test:8443/report.csv", false},
        {"http://service.test/report.csv", false},
        {"app://localhost/login.html", false},
        {"file:///etc/passwd", false},
    };
    using enum shell::DownloadVerdict;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        // The main window and pop-ups must agree on every row.
        for (const auto kind : {WindowKind::Main, WindowKind::Popup}) {
            EXPECT_EQ(app::download_verdict(kind, test_server, {url(c.source), true}), c.saved ? Save : Refuse)
                << int(kind);
            // Without the user's request the answer is a refusal even for rows marked as saved.
            EXPECT_EQ(app::download_verdict(kind, test_server, {url(c.source), false}), Refuse)
                << int(kind) << ": nobody asked for it";
        }
        // Refused for every row, whatever its saved value, although the user asked for it.
        EXPECT_EQ(app::download_verdict(WindowKind::SignIn, test_server, {url(c.source), true}), Refuse)
            << "the sign-in window saves nothing";
    }
}

TEST(DownloadPolicy, EachWindowSavesByItsKindNotByItsPage) {
    MemoryShell shell;
    auto desktop = manage_desktop(shell);
    build_every_kind(shell);
    using enum shell::DownloadVerdict;
    const shell::DownloadRequest export_file{url("https://service.test/export"), true};
    const shell::DownloadRequest made_on_page{url("data:text/csv,a,b"), true};
    // All three windows are put on the same service page, so a difference between them can come
    // only from their kind.
    for (const char* label : {"login", "main", "app-1"}) {
        shell.page_load(label, shell::PageLoad::Committed, url("https://service.test/orgs"));
    }
    EXPECT_EQ(shell.download("main", export_file), Save);
    EXPECT_EQ(shell.download("app-1", export_file), Save);
    EXPECT_EQ(shell.download("login", export_file), Refuse) << "the sign-in window saves nothing";
    EXPECT_EQ(shell.download("main", made_on_page), Refuse) << "not even on a service page";
    EXPECT_EQ(shell.download("main", {url("https://service.test/export"), false}), Refuse);
    // Moves the main window's recorded address to another site without a page load. The download
    // is still saved because the decision looks at the file's source, unlike a permission, which
    // depends on the recorded page.
    app::record_address(*desktop, "main", url("https://provider.example/sign-in"));
    EXPECT_EQ(shell.download("main", export_file), Save) << "the file's origin counts";
}

// Works through the page-load and permission handlers together: the first records the address and
// the second looks it up. The expected answer is the same for all three window kinds.
TEST(PermissionPolicy, OnlyNotificationsAndClipboardReadingForTheLatestServiceAddress) {
    using enum shell::PermissionKind;
    // Written out by hand, so a kind added to the enum is tested only once it is listed here.
    const shell::PermissionKind every_kind[] = {
        Microphone,
        Camera,
        Geolocation,
        Notifications,
        ClipboardRead,
        Sensors,
        MultipleAutomaticDownloads,
        FileReadWrite,
        Autoplay,
        LocalFonts,
        MidiSystemExclusiveMessages,
        WindowManagement,
        Other,
    };
    struct Case {
        const char* latest;  // the window's latest page, or none loaded yet
        bool on_service;
    };
    // The offline page is denied even when its query names the service, since the page's own
    // origin counts and not what it speaks of.
    const Case cases[] = {
        {"https://service.test/orgs/acme", true},
        {"HTTPS://service.test:443/x?y#z", true},
        {"https://service.test:8443/orgs", false},
        {"http://service.test/orgs", false},
        {"https://example.org/", false},
        {"app://localhost/offline.html?server=https%3A%2F%2Fservice.test&path=%2F", false},
        {"app://localhost/login.html", false},
        {"about:blank", false},
        {nullptr, false},
    };
    for (const char* label : {"login", "main", "app-1"}) {
        for (const Case& c : cases) {
            // The shell is rebuilt for each row because recorded addresses persist; otherwise the
            // row without an address would be judged by the page of the row before.
            MemoryShell shell;
            auto desktop = manage_desktop(shell);
            build_every_kind(shell);
            // The row with a null address loads nothing, so the window exists but has no recorded
            // page, which must lead to a denial.
            if (c.latest) shell.page_load(label, shell::PageLoad::Committed, url(c.latest));
            for (const auto kind : every_kind) {
                SCOPED_TRACE(::testing::Message() << label << " at " << (c.latest ? c.latest : "(nothing recorded)")
                                                  << ", kind " << static_cast<int>(kind));
                // Both conditions are needed: a service page gets no camera, and a page elsewhere
                // gets no notifications.
                const bool allowed = c.on_service && (kind == Notifications || kind == ClipboardRead);
                EXPECT_EQ(shell.permission(label, kind),
                          allowed ? shell::PermissionDecision::Allow : shell::PermissionDecision::Deny);
            }
        }
    }
}

// Shows which address a permission depends on: the last one recorded under exactly that label, not
// the one the window was built with.
TEST(PermissionPolicy, LooksAtTheRecordedAddressOfThatWindowOnly) {
    MemoryShell shell;
    auto desktop = manage_desktop(shell);
    // The shell knows this window's address, but no page load was recorded: denied.
    build_window(shell, "app-1", WindowKind::Popup, url("https://service.test/orgs/acme"));
    // A second pop-up without a recorded page, to show that the permission gained by "app-1" does
    // not spread to other windows.
    build_window(shell, "app-2", WindowKind::Popup);
    EXPECT_EQ(shell.permission("app-1", shell::PermissionKind::ClipboardRead), shell::PermissionDecision::Deny);

    shell.page_load("app-1", shell::PageLoad::Committed, url("https://service.test/orgs/acme"));
    EXPECT_EQ(shell.permission("app-1", shell::PermissionKind::ClipboardRead), shell::PermissionDecision::Allow);
    EXPECT_EQ(shell.permission("app-2", shell::PermissionKind::ClipboardRead), shell::PermissionDecision::Deny);
    // No window has this label and nothing is recorded under it. It begins with "app-1", which has
    // an allowed address by now, so a lookup by prefix would wrongly allow it.
    EXPECT_EQ(app::decide_permission(*desktop, "app-10", shell::PermissionKind::Notifications),
              shell::PermissionDecision::Deny);

    // The latest address replaces the earlier one, in both directions.
    shell.page_load("app-1", shell::PageLoad::Finished, url("https://example.org/"));
    // The permission is asked for afresh each time, so leaving the service withdraws what was
    // allowed a moment ago.
    EXPECT_EQ(shell.permission("app-1", shell::PermissionKind::Notifications), shell::PermissionDecision::Deny);
    // Calls the recording function directly, which shows that the decision reads the shared record
    // and needs no page-load event.
    app::record_address(*desktop, "app-1", url("https://service.test/back"));
    EXPECT_EQ(shell.permission("app-1", shell::PermissionKind::Notifications), shell::PermissionDecision::Allow);
}

// An address is recorded both when a page is committed and when it finishes, the later one
// replacing the earlier.
TEST(PageLoadPolicy, RecordsTheAddressOfEveryWindowOnStartAndFinish) {
    MemoryShell shell;
    auto desktop = manage_desktop(shell);
    build_every_kind(shell);
    // Returns a copy made while the lock is held, so the result stays valid after the lock is
    // released. An empty result means that there is no entry, as distinct from an entry for a
    // blank page.
    const auto recorded = [&](const std::string& label) -> std::optional<Url> {
        std::lock_guard lock(desktop->window_addresses_mutex);
        const auto found = desktop->window_addresses.find(label);
        if (found == desktop->window_addresses.end()) return std::nullopt;
        return found->second;
    };
    struct Case {
        const char* label;
        const char* started;
        const char* finished;
    };
    // Start and finish differ in each row, so a handler that ignored one of the two events would
    // leave the wrong address behind.
    const Case cases[] = {
        {"login", "app://localhost/login.html?lang=tr", "app://localhost/login.html"},
        {"main", "https://service.test/orgs/acme", "https://example.org/after-redirect"},
        {"app-1", "https://service.test/popup", "about:blank"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Building a window records nothing, not even its first page.
        EXPECT_FALSE(recorded(c.label));
        shell.page_load(c.label, shell::PageLoad::Committed, url(c.started));
        EXPECT_EQ(recorded(c.label), url(c.started));
        shell.page_load(c.label, shell::PageLoad::Finished, url(c.finished));
        EXPECT_EQ(recorded(c.label), url(c.finished));
    }
    EXPECT_EQ(recorded("login"), url("app://localhost/login.html")) << "other windows' entries stay";
}

// Follows the address table through the life of several windows, to show that an entry goes when
// its window does and that the others are left alone.
TEST(PageLoadPolicy, KeepsTheAddressesOfOpenWindowsOnly) {
    MemoryShell shell;
    auto desktop = manage_desktop(shell);
    // The labels come in the map's own order, and the expected lists below count on that order
    // being alphabetical.
    const auto recorded = [&] {
        std::lock_guard lock(desktop->window_addresses_mutex);
        std::vector<std::string> labels;
        for (const auto& [label, address] : desktop->window_addresses) labels.push_back(label);
        return labels;
    };
    // The windows as the program opens them: the sign-in window, the main window and pop-ups its
    // page opens.
    ASSERT_TRUE(app::open_sign_in_window(shell));
    // No label is passed here, but the steps below find the two windows as "login" and "main".
    ASSERT_TRUE(app::open_main_window(shell, "/projects"));
    // The counter starts at 1, so the three pop-ups become "app-1" to "app-3".
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(shell.new_window("main", {url("https://service.test/popup"), {}, {}, 0, true}).window);
    }
    for (const char* label : {"login", "main", "app-1", "app-2", "app-3"}) {
        shell.page_load(label, shell::PageLoad::Committed, url("https://service.test/page"));
    }
    EXPECT_THAT(recorded(), ElementsAre("app-1", "app-2", "app-3", "login", "main"));

    struct Case {
        const char* closing;
        std::vector<std::string> left;
    };
    // The rows build on each other: each list is the one before it without the window just closed.
    // Closing "main" leaves the entry of "app-3", so a pop-up's record does not depend on the
    // window that opened it.
    const Case cases[] = {
        {"app-2", {"app-1", "app-3", "login", "main"}},
        {"login", {"app-1", "app-3", "main"}},
        {"app-1", {"app-3", "main"}},
        {"main", {"app-3"}},
        {"app-3", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.closing);
        // The event is sent while the window can still be found by its label, so it has to come
        // before the close.
        ASSERT_TRUE(shell.window_event(c.closing, shell::WindowEvent::Destroyed)) << "the window listens";
        ASSERT_TRUE(shell.window(c.closing)->close());
        // Compared after every single close, so an entry removed too early or too late shows up at
        // the step that caused it.
        EXPECT_EQ(recorded(), c.left);
    }
}

// The policy is applied to a builder that already has handlers which allow everything. Each check
// after the build picks a request on which the old and the new handler disagree.
TEST(WindowPolicy, ReplacesHandlersSetBefore) {
    MemoryShell shell;
    auto desktop = manage_desktop(shell);
    bool earlier_page_load_ran = false;
    shell::WindowBuilder builder("app-1", url("about:blank"));
    builder
        .on_navigation(
            [](const shell::Window&, const shell::NavigationRequest&) { return shell::NavigationVerdict::Allow; })
        .on_new_window([](const shell::Window& w, const shell::NewWindowRequest&) {
            // Gives back the asking window itself, so if this handler survived, the new-window
            // check below would find a window where the policy gives none.
            return shell::NewWindowVerdict{shell::NavigationVerdict::Allow, w};
        })
        .on_permission([](const shell::Window&, shell::PermissionKind) { return shell::PermissionDecision::Allow; })
        .on_page_load([&](const shell::Window&, shell::PageLoad, const Url&) { earlier_page_load_ran = true; });
    // Applying the policy comes last, and the handlers it sets take the place of those above.
    ASSERT_TRUE(app::apply_window_policy(std::move(builder), shell, WindowKind::Popup).build(shell));

    EXPECT_EQ(shell.navigation("app-1", clicked("https://example.org/")), shell::NavigationVerdict::HandToSystem);
    // A pop-up may not open a blank page in a new window, so the policy leaves the window empty.
    EXPECT_FALSE(shell.new_window("app-1", {url("about:blank"), {}, {}, 0}).window);
    EXPECT_EQ(shell.permission("app-1", shell::PermissionKind::Camera), shell::PermissionDecision::Deny);
    // Has to come before the last check, which needs a recorded service address.
    shell.page_load("app-1", shell::PageLoad::Committed, url("https://service.test/"));
    EXPECT_FALSE(earlier_page_load_ran);
    // Proves that the policy's own page-load handler ran in place of the earlier one: without the
    // address it recorded, this would be denied.
    EXPECT_EQ(shell.permission("app-1", shell::PermissionKind::Notifications), shell::PermissionDecision::Allow);
}

}  // namespace
}  // namespace karvo::testing
