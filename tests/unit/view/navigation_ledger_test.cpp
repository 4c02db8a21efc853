// The ledger between a web view's signals and its window's rules, driven as the engine drives it.

#include "view/navigation_ledger.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace karvo::view {
namespace {

constexpr const char* service = "https://service.test";

// Rules like a main window's: the service's pages and the built-in pages stay, a web or mail
// address the user asked for goes to the system, anything else is refused; files are saved when
// the user asked for them from the service. Every question is written down.
class Rules {
public:
    NavigationRules rules() {
        return {[this](const shell::NavigationRequest& request) { return navigation(request); },
                [this](const shell::DownloadRequest& request) { return download(request); }};
    }

    // The questions asked of the navigation rule: the address, and whether as the user's.
    struct Asked {
        std::string address;
        bool user_initiated;
        friend bool operator==(const Asked&, const Asked&) = default;
    };
    std::vector<Asked> navigations;
    std::vector<Asked> downloads;

private:
    shell::NavigationVerdict navigation(const shell::NavigationRequest& request) {
        navigations.push_back({request.address.str(), request.user_initiated});
        const auto& address = request.address;
        if (address.origin() == service || address.scheme() == "app") return shell::NavigationVerdict::Allow;
        const bool leaves = address.scheme() == "https" || address.scheme() == "http" || address.scheme() == "mailto";
        return leaves && request.user_initiated ? shell::NavigationVerdict::HandToSystem
                                                : shell::NavigationVerdict::Refuse;
    }
    shell::DownloadVerdict download(const shell::DownloadRequest& request) {
        downloads.push_back({request.source.str(), request.user_initiated});
        return request.user_initiated && request.source.origin() == service ? shell::DownloadVerdict::Save
                                                                            : shell::DownloadVerdict::Refuse;
    }
};

std::ostream& operator<<(std::ostream& out, const Rules::Asked& asked) {
    return out << asked.address << (asked.user_initiated ? " (the user's)" : " (not the user's)");
}

constexpr NavigationAction clicked{true, false};
constexpr NavigationAction scripted{false, false};
constexpr NavigationAction redirected{true, true};  // the engine keeps the gesture flag on a redirect

Url url(const char* text) { return *Url::parse(text); }

// A web navigation from its action to its main-frame response; what it leaves for the system.
std::optional<Url> web_navigation(NavigationLedger& ledger, const char* address, NavigationAction facts) {
    const auto asked = ledger.action(address, facts);
    EXPECT_EQ(asked.decision, PolicyDecision::Default) << address << ": a web address waits for its response";
    EXPECT_FALSE(asked.hand_to_system);
    return ledger.response(address, Response::MainFrameDocument).hand_to_system;
}

TEST(NavigationLedger, OneInputSendsOutOneAddressAtMost) {
    // What the page does with the user's one click: the first of these may leave, the second never.
    struct Step {
        const char* address;
        bool new_window = false;  // a request for a new window instead of a navigation
    };
    struct Case {
        const char* name;
        Step first;
        bool first_leaves;
        bool spends;  // the first step uses up the click
        Step second;
    };
    const Case cases[] = {
        {"a link elsewhere, then the page's script",
         {"https://elsewhere.example/a"},
         true,
         true,
         {"https://elsewhere.example/b"}},
        {"a mail link, judged before its request",
         {"mailto:someone@example.org"},
         true,
         true,
         {"https://elsewhere.example/b"}},
        {"a link elsewhere, then a mail address",
         {"https://elsewhere.example/a"},
         true,
         true,
         {"mailto:x@example.org"}},
        {"a refused link", {"tel:+15550100"}, false, true, {"https://elsewhere.example/b"}},
        {"a new window the click asked for",
         {"https://service.test/popup", true},
         false,
         true,
         {"https://elsewhere.example/b"}},
        {"a link of the service stays and spends nothing",
         {"https://service.test/orgs"},
         false,
         false,
         {"https://elsewhere.example/b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rules rules;
        NavigationLedger ledger(rules.rules());
        ledger.user_input();
        const auto step = [&](const Step& s) -> std::optional<Url> {
            if (s.new_window) {
                EXPECT_TRUE(ledger.new_window(clicked)) << "the click asked for it";
                return std::nullopt;
            }
            if (url(s.address).scheme() != "https") return ledger.action(s.address, clicked).hand_to_system;
            return web_navigation(ledger, s.address, clicked);
        };
        const auto first = step(c.first);
        EXPECT_EQ(first, c.first_leaves ? std::optional(url(c.first.address)) : std::nullopt);
        const auto second = step(c.second);
        if (c.spends) {
            EXPECT_FALSE(second) << "the click was used up";
            EXPECT_EQ(rules.navigations.back(), (Rules::Asked{url(c.second.address).str(), false}));
        } else {
            EXPECT_EQ(second, url(c.second.address)) << "the click was still unused";
        }
    }
}

TEST(NavigationLedger, TwoNavigationsAskedForBeforeEitherAnswersShareTheOneInput) {
    Rules rules;
    NavigationLedger ledger(rules.rules());
    ledger.user_input();
    EXPECT_EQ(ledger.action("https://elsewhere.example/a", clicked).decision, PolicyDecision::Default);
    EXPECT_EQ(ledger.action("https://elsewhere.example/b", clicked).decision, PolicyDecision::Default);
    EXPECT_EQ(ledger.response("https://elsewhere.example/b", Response::MainFrameDocument).hand_to_system,
              url("https://elsewhere.example/b"));
    const auto late = ledger.response("https://elsewhere.example/a", Response::MainFrameDocument);
    EXPECT_EQ(late.decision, PolicyDecision::Ignore);
    EXPECT_FALSE(late.hand_to_system);

    // The next click is an input of its own.
    ledger.user_input();
    EXPECT_EQ(web_navigation(ledger, "https://elsewhere.example/c", clicked), url("https://elsewhere.example/c"));
}

TEST(NavigationLedger, OnlyTheUsersCountedInputLeaves) {
    struct Case {
        const char* name;
        int inputs;  // counted on the view before the navigation
        NavigationAction facts;
    };
    const Case cases[] = {
        {"the engine's gesture flag without a counted input (the program's own script)", 0, clicked},
        {"a counted input without the gesture flag (a timer's script)", 1, scripted},
        {"a redirect of what the user clicked", 1, redirected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* address : {"https://elsewhere.example/", "mailto:someone@example.org"}) {
            SCOPED_TRACE(address);
            Rules rules;
            NavigationLedger ledger(rules.rules());
            for (int i = 0; i < c.inputs; ++i) ledger.user_input();
            auto answer = ledger.action(address, c.facts);
            if (url(address).scheme() == "https") {
                EXPECT_EQ(answer.decision, PolicyDecision::Default);
                answer = ledger.response(address, Response::MainFrameDocument);
            }
            EXPECT_EQ(answer.decision, PolicyDecision::Ignore);
            EXPECT_FALSE(answer.hand_to_system);
            ASSERT_EQ(rules.navigations.size(), 1u) << "judged once";
            EXPECT_FALSE(rules.navigations.front().user_initiated);
        }
    }
}

TEST(NavigationLedger, ARedirectNeverLeaves) {
    for (const char* target : {"https://elsewhere.example/landing", "mailto:someone@example.org"}) {
        SCOPED_TRACE(target);
        Rules rules;
        NavigationLedger ledger(rules.rules());
        ledger.user_input();
        // The user clicks a link of the service, whose server sends the view elsewhere.
        EXPECT_EQ(ledger.action("https://service.test/out", clicked).decision, PolicyDecision::Default);
        auto answer = ledger.action(target, redirected);
        if (url(target).scheme() == "https") answer = ledger.response(target, Response::MainFrameDocument);
        EXPECT_EQ(answer.decision, PolicyDecision::Ignore);
        EXPECT_FALSE(answer.hand_to_system);
        EXPECT_EQ(rules.navigations, (std::vector<Rules::Asked>{{target, false}}));
    }
}

TEST(NavigationLedger, InnerFramesAreNeverJudged) {
    Rules rules;
    NavigationLedger ledger(rules.rules());
    ledger.user_input();
    EXPECT_EQ(ledger.action("https://player.example/embed", clicked).decision, PolicyDecision::Default);
    const auto answer = ledger.response("https://player.example/embed", Response::InnerFrameDocument);
    EXPECT_EQ(answer.decision, PolicyDecision::Default);
    EXPECT_FALSE(answer.hand_to_system);
    EXPECT_TRUE(rules.navigations.empty());
    // The frame's navigation was taken off the list: its address later in the main frame is not the user's.
    EXPECT_FALSE(ledger.response("https://player.example/embed", Response::MainFrameDocument).hand_to_system);
}

TEST(NavigationLedger, ADownloadTheWindowTookAtItsResponseIsTakenOnce) {
    constexpr const char* file = "https://service.test/export/report.csv";
    Rules rules;
    NavigationLedger ledger(rules.rules());
    ledger.user_input();
    EXPECT_EQ(ledger.action(file, clicked).decision, PolicyDecision::Default);
    EXPECT_EQ(ledger.response(file, Response::File).decision, PolicyDecision::Download);
    EXPECT_EQ(rules.downloads, (std::vector<Rules::Asked>{{file, true}}));
    EXPECT_TRUE(ledger.download_started(file)) << "the engine starts what the window took";
    EXPECT_EQ(rules.downloads.size(), 1u) << "without asking again";
    EXPECT_FALSE(ledger.download_started(file)) << "a second start is nobody's request";
    EXPECT_EQ(rules.downloads.back(), (Rules::Asked{file, false}));

    // The download used up the click: the page's script sends nothing out with it.
    EXPECT_FALSE(web_navigation(ledger, "https://elsewhere.example/", clicked));
}

TEST(NavigationLedger, DownloadsTakeTheirInputFromWhereTheyBegan) {
    struct Case {
        const char* name;
        const char* address;
        int inputs;
        NavigationAction facts;
        bool response;  // the engine asks at the response (a file); else it starts the download at once
        bool saved;
    };
    const Case cases[] = {
        {"a file the user clicked", "https://service.test/report.csv", 1, clicked, true, true},
        {"a link with a download attribute", "https://service.test/notes.txt", 1, clicked, false, true},
        {"a file the page made itself", "blob:https://service.test/5f0c", 1, clicked, false, true},
        {"a file the page's script asked for", "https://service.test/report.csv", 1, scripted, true, false},
        {"a download attribute without a click", "https://service.test/notes.txt", 0, clicked, false, false},
        {"a file from elsewhere", "https://cdn.example/report.csv", 1, clicked, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rules rules;
        NavigationLedger ledger(rules.rules());
        for (int i = 0; i < c.inputs; ++i) ledger.user_input();
        EXPECT_EQ(ledger.action(c.address, c.facts).decision, PolicyDecision::Default);
        if (c.response) {
            EXPECT_EQ(ledger.response(c.address, Response::File).decision,
                      c.saved ? PolicyDecision::Download : PolicyDecision::Ignore);
            if (!c.saved) continue;  // the engine never starts it
        }
        EXPECT_EQ(ledger.download_started(c.address), c.saved);
    }
}

// A link with target="_blank" to a file: the click is spent in the opener on the new window, and
// the new window's first navigation, which leads to the file, is the user's there.
TEST(NavigationLedger, AWindowOpenedForTheUsersClickTakesTheClickToItsFirstNavigation) {
    Rules opener_rules;
    NavigationLedger opener(opener_rules.rules());
    opener.user_input();
    ASSERT_TRUE(opener.new_window(clicked));

    // The engine may or may not keep the gesture flag on the pop-up's first navigation.
    for (const auto facts : {clicked, scripted}) {
        SCOPED_TRACE(facts.user_gesture ? "with the gesture flag" : "without it");
        Rules rules;
        NavigationLedger popup(rules.rules());
        popup.opened_by_user_input();
        const char* file = "https://service.test/files/report.csv";
        EXPECT_EQ(popup.action(file, facts).decision, PolicyDecision::Default);
        EXPECT_EQ(popup.response(file, Response::File).decision, PolicyDecision::Download);
        EXPECT_TRUE(popup.download_started(file));
        EXPECT_EQ(rules.downloads, (std::vector<Rules::Asked>{{file, true}}));

        // Spent: the next file the pop-up's page asks for on its own is not the user's.
        const char* next = "https://service.test/files/notes.txt";
        popup.action(next, scripted);
        EXPECT_EQ(popup.response(next, Response::File).decision, PolicyDecision::Ignore);
    }

    // A pop-up nobody asked for has no input to take.
    Rules rules;
    NavigationLedger popup(rules.rules());
    const char* file = "https://service.test/files/report.csv";
    popup.action(file, clicked);
    EXPECT_EQ(popup.response(file, Response::File).decision, PolicyDecision::Ignore);
}

TEST(NavigationLedger, AFileTheUserChoseToSaveIsTakenOnce) {
    Rules rules;
    NavigationLedger ledger(rules.rules());
    EXPECT_FALSE(ledger.file_chosen("https://cdn.example/image.png"));
    EXPECT_TRUE(ledger.file_chosen("https://service.test/image.png"));
    EXPECT_EQ(rules.downloads.back(), (Rules::Asked{"https://service.test/image.png", true}));
    EXPECT_TRUE(ledger.download_started("https://service.test/image.png"));
    EXPECT_FALSE(ledger.download_started("https://service.test/image.png"));
}

TEST(NavigationLedger, ACommitTheWindowDoesNotTakeReturnsToTheLatestPageItLetIn) {
    Rules rules;
    NavigationLedger ledger(rules.rules());
    // A document without a response: nothing to return to yet.
    EXPECT_FALSE(ledger.committed("about:blank").report);
    EXPECT_FALSE(ledger.committed("about:blank").load);

    EXPECT_TRUE(ledger.committed("https://service.test/orgs").report);
    EXPECT_TRUE(ledger.committed("app://localhost/offline.html?server=x").report);
    EXPECT_TRUE(ledger.committed("https://service.test/orgs/acme").report);
    const auto refused = ledger.committed("about:srcdoc");
    EXPECT_FALSE(refused.report);
    EXPECT_EQ(refused.load, "https://service.test/orgs/acme");
    for (const auto& asked : rules.navigations) EXPECT_FALSE(asked.user_initiated) << asked;
}

// A frame allowed to navigate the top sends it to content of its own: refused at its response,
// before it shows, and, should it commit unasked, the window returns to the page it let in. The
// service's own blob: pages stay.
TEST(NavigationLedger, ContentAFrameMadeNeverBecomesTheWindowsPage) {
    Rules rules;
    NavigationLedger ledger(rules.rules());
    EXPECT_TRUE(ledger.committed("https://service.test/orgs").report);
    for (const char* content : {"blob:null/5f0c", "blob:https://evil.example/5f0c", "data:text/html,<p>expired</p>"}) {
        SCOPED_TRACE(content);
        EXPECT_EQ(ledger.action(content, scripted).decision, PolicyDecision::Default);
        EXPECT_EQ(ledger.response(content, Response::MainFrameDocument).decision, PolicyDecision::Ignore);
        const auto committed = ledger.committed(content);
        EXPECT_FALSE(committed.report);
        EXPECT_EQ(committed.load, "https://service.test/orgs");
    }
    const char* own = "blob:https://service.test/77aa";
    EXPECT_EQ(ledger.action(own, scripted).decision, PolicyDecision::Default);
    EXPECT_EQ(ledger.response(own, Response::MainFrameDocument).decision, PolicyDecision::Default);
    EXPECT_TRUE(ledger.committed(own).report);
    // In an inner frame such content is the frame's own business.
    EXPECT_EQ(ledger.response("blob:null/9e9e", Response::InnerFrameDocument).decision, PolicyDecision::Default);
    EXPECT_TRUE(rules.downloads.empty());
}

TEST(NavigationLedger, AnAddressChangeOutsideALoadIsThePagesOwn) {
    Rules rules;
    NavigationLedger ledger(rules.rules());
    EXPECT_TRUE(ledger.committed("https://service.test/orgs").report);
    EXPECT_FALSE(ledger.address_changed("https://service.test/orgs", Loading::No)) << "reported at the commit";
    EXPECT_FALSE(ledger.address_changed("https://service.test/next", Loading::Yes)) << "only asked for";
    EXPECT_FALSE(ledger.address_changed("https://service.test/orgs", Loading::No)) << "and back after a refusal";
    EXPECT_TRUE(ledger.address_changed("https://service.test/orgs#members", Loading::No));
    EXPECT_FALSE(ledger.address_changed("https://service.test/orgs#members", Loading::No));
    EXPECT_TRUE(ledger.address_changed("https://service.test/orgs/acme", Loading::No));
}

// The program asks for the offline page while a failed load's error page is on its way.
class ErrorPageWait : public ::testing::Test {
protected:
    static constexpr const char* failed = "https://service.test/orgs";
    static constexpr const char* offline = "app://localhost/offline.html?server=https%3A%2F%2Fservice.test&path=%2F";

    void SetUp() override {
        ledger = NavigationLedger(rules.rules());
        ASSERT_TRUE(ledger.committed("https://service.test/").report);
        EXPECT_EQ(ledger.action(failed, scripted).decision, PolicyDecision::Default);
        EXPECT_FALSE(ledger.load_started("https://service.test/"));
        const auto answer = ledger.failed(failed, LoadError::BeforeResponse);
        EXPECT_EQ(answer.failure, shell::LoadFailure::Failed);
        EXPECT_TRUE(answer.engine_error_page);
        EXPECT_FALSE(answer.hand_to_system);
    }

    Rules rules;
    NavigationLedger ledger;
};

TEST_F(ErrorPageWait, WaitsWhileTheErrorPageIsComingAndGoesAheadWhenItHasFinished) {
    EXPECT_FALSE(ledger.navigate(offline)) << "the error page would replace it";
    // The failed load's own end, then the error page's load of the failed address.
    const auto own_end = ledger.finished(Loading::No);
    EXPECT_TRUE(own_end.report);
    EXPECT_FALSE(own_end.load);
    EXPECT_FALSE(ledger.load_started(failed));
    EXPECT_FALSE(ledger.finished(Loading::Yes).report) << "a superseded load's end does not count";
    EXPECT_TRUE(ledger.committed(failed).report);
    const auto page_end = ledger.finished(Loading::No);
    EXPECT_FALSE(page_end.report) << "its page is replaced at once";
    EXPECT_EQ(page_end.load, offline);
    EXPECT_EQ(ledger.navigate("https://service.test/"), "https://service.test/") << "nothing is awaited any more";
}

TEST_F(ErrorPageWait, GoesAheadWhenAnotherLoadBeganInstead) {
    EXPECT_FALSE(ledger.finished(Loading::No).load);
    EXPECT_FALSE(ledger.navigate(offline));
    EXPECT_EQ(ledger.load_started("https://service.test/other"), offline);
    EXPECT_EQ(ledger.navigate("https://service.test/"), "https://service.test/");
}

TEST_F(ErrorPageWait, TheLatestNavigationOfTheProgramIsTheOneThatWaits) {
    EXPECT_FALSE(ledger.navigate("https://service.test/first"));
    EXPECT_FALSE(ledger.navigate(offline));
    EXPECT_TRUE(ledger.finished(Loading::No).report);
    EXPECT_EQ(ledger.finished(Loading::No).load, offline);
}

TEST_F(ErrorPageWait, ARefusedCommitWaitsToo) {
    EXPECT_TRUE(ledger.finished(Loading::No).report);
    const auto refused = ledger.committed("about:blank");
    EXPECT_FALSE(refused.report);
    EXPECT_FALSE(refused.load) << "the return waits for the error page";
    EXPECT_EQ(ledger.finished(Loading::No).load, "https://service.test/");
}

TEST(NavigationLedger, LoadsThatEndWithoutAnErrorPageLeaveNothingToWaitFor) {
    struct Case {
        const char* name;
        const char* address;
        int inputs;
        LoadError error;
        shell::LoadFailure failure;
        bool engine_error_page;
        bool handed;
    };
    const Case cases[] = {
        {"superseded by a newer load", "https://service.test/orgs", 0, LoadError::Cancelled,
         shell::LoadFailure::Cancelled, true, false},
        // An address the window does not take, failing before any response: refused now.
        {"a page's own address elsewhere", "https://elsewhere.example/", 0, LoadError::BeforeResponse,
         shell::LoadFailure::Cancelled, false, false},
        {"an address elsewhere the user clicked", "https://elsewhere.example/", 1, LoadError::BeforeResponse,
         shell::LoadFailure::Cancelled, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rules rules;
        NavigationLedger ledger(rules.rules());
        for (int i = 0; i < c.inputs; ++i) ledger.user_input();
        EXPECT_EQ(ledger.action(c.address, clicked).decision, PolicyDecision::Default);
        const auto answer = ledger.failed(c.address, c.error);
        EXPECT_EQ(answer.failure, c.failure);
        EXPECT_EQ(answer.engine_error_page, c.engine_error_page);
        EXPECT_EQ(answer.hand_to_system, c.handed ? std::optional(url(c.address)) : std::nullopt);
        EXPECT_EQ(ledger.navigate("https://service.test/"), "https://service.test/");
    }
    // A failure after the response was judged already and makes the engine's page come.
    Rules rules;
    NavigationLedger ledger(rules.rules());
    const auto answer = ledger.failed("https://service.test/orgs", LoadError::AfterResponse);
    EXPECT_EQ(answer.failure, shell::LoadFailure::Failed);
    EXPECT_TRUE(rules.navigations.empty());
    EXPECT_FALSE(ledger.navigate("https://service.test/"));
}

TEST(NavigationLedger, EverythingInFlightClearsWhenTheWebProcessEnds) {
    constexpr const char* file = "https://service.test/report.csv";
    Rules rules;
    NavigationLedger ledger(rules.rules());
    // A download taken at its response, a navigation the user asked for on its way, a program
    // navigation waiting for an error page.
    ledger.user_input();
    EXPECT_EQ(ledger.action(file, clicked).decision, PolicyDecision::Default);
    EXPECT_EQ(ledger.response(file, Response::File).decision, PolicyDecision::Download);
    ledger.user_input();
    EXPECT_EQ(ledger.action("https://elsewhere.example/", clicked).decision, PolicyDecision::Default);
    EXPECT_EQ(ledger.failed("https://service.test/orgs", LoadError::BeforeResponse).failure,
              shell::LoadFailure::Failed);
    EXPECT_FALSE(ledger.navigate("app://localhost/offline.html"));

    ledger.web_process_ended();
    EXPECT_FALSE(ledger.response("https://elsewhere.example/", Response::MainFrameDocument).hand_to_system)
        << "the navigation went with the process";
    EXPECT_FALSE(ledger.download_started(file)) << "so did the approval";
    EXPECT_EQ(ledger.navigate("https://service.test/"), "https://service.test/") << "no error page is coming";
    EXPECT_FALSE(ledger.finished(Loading::No).load) << "the waiting one is dropped";
    EXPECT_FALSE(ledger.load_started("https://service.test/"));
}

TEST(NavigationLedger, WithoutANavigationRuleTheEngineDecides) {
    NavigationLedger ledger;
    ledger.user_input();
    EXPECT_EQ(ledger.action("https://elsewhere.example/", clicked).decision, PolicyDecision::Default);
    EXPECT_EQ(ledger.action("not an address", clicked).decision, PolicyDecision::Default);
    EXPECT_EQ(ledger.response("https://elsewhere.example/", Response::MainFrameDocument).decision,
              PolicyDecision::Default);
    EXPECT_EQ(ledger.response("https://service.test/report.csv", Response::File).decision, PolicyDecision::Default);
    EXPECT_FALSE(ledger.download_started("https://service.test/report.csv"))
        << "and without a download rule nothing is saved";
    EXPECT_TRUE(ledger.committed("about:blank").report);
}

TEST(NavigationLedger, AnAddressThatDoesNotParseIsIgnored) {
    Rules rules;
    NavigationLedger ledger(rules.rules());
    EXPECT_EQ(ledger.action("no address", clicked).decision, PolicyDecision::Ignore);
    EXPECT_EQ(ledger.response("no address", Response::MainFrameDocument).decision, PolicyDecision::Ignore);
    EXPECT_TRUE(rules.navigations.empty());
}

}  // namespace
}  // namespace karvo::view
