#pragma once

// What a web view keeps between the engine's questions so that the window's rules can answer them:
// the user's inputs and which of them has been spent, the web navigations on their way to the
// response at which they are judged, the downloads the window took before the engine starts them,
// the navigation the program asks for while the engine's error page is coming, and the addresses
// the window let in and reported. The backend translates the engine's signals into the calls below
// and carries out the answers; which navigations are judged at which stage is `judge_navigation`'s.
//
// One input sends out one address at most: a refusal of a navigation the user asked for, a
// download the user asked for and a new window the user asked for each use up the input that led
// to it, and only a navigation that still has its input may be handed to the system.

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/url.hpp"
#include "shell/shell.hpp"
#include "view/navigation.hpp"

namespace karvo::view {

// The window's rules as the ledger asks them. Without a navigation rule the engine's questions
// about navigations and responses are left to the engine; without a download rule nothing is saved.
struct NavigationRules {
    std::function<shell::NavigationVerdict(const shell::NavigationRequest&)> navigation;
    std::function<shell::DownloadVerdict(const shell::DownloadRequest&)> download;
};

// What the engine says of a navigation when it asks whether its request may be made.
struct NavigationAction {
    // The engine's gesture flag: it also holds for script a page runs later in the same event
    // handler, and for script the program itself evaluates, so the ledger checks it against the
    // inputs it counted.
    bool user_gesture = false;
    bool redirect = false;  // the engine followed a redirect to get here
};

// What answered a request the engine made: a document of the main frame or of an inner frame, or
// a file the engine would save rather than show.
enum class Response { MainFrameDocument, InnerFrameDocument, File };

// The answer to one of the engine's policy questions.
enum class PolicyDecision {
    Default,   // the engine's own handling: the navigation goes ahead
    Ignore,    // nothing of it loads
    Download,  // the response is saved as a file
};

struct PolicyAnswer {
    PolicyDecision decision = PolicyDecision::Default;
    // A refused address the user asked for, for the shell to hand to the system.
    std::optional<Url> hand_to_system;
};

// After a step of a load: whether the window's handlers hear of it, and an address the program
// asked for that the backend loads now.
struct LoadAnswer {
    bool report = true;
    std::optional<std::string> load;
};

// How the engine says a load of the main frame ended without its page.
enum class LoadError {
    Cancelled,       // superseded by a newer load, or refused by a policy answer
    BeforeResponse,  // failed before anything answered (refused connection, unknown host, TLS)
    AfterResponse,   // failed on the way
};

struct FailureAnswer {
    shell::LoadFailure failure = shell::LoadFailure::Failed;
    // The engine shows its own error page for the failed address unless the window refused the
    // address now; that page is then awaited (see `navigate`).
    bool engine_error_page = true;
    std::optional<Url> hand_to_system;
};

// Whether the engine is still loading something for the view.
enum class Loading { No, Yes };

class NavigationLedger {
public:
    NavigationLedger() = default;
    explicit NavigationLedger(NavigationRules rules);

    // The user pressed a mouse button or a key on the view, or touched it.
    void user_input();

    // The engine asks whether the request of a navigation (of any frame) may be made.
    PolicyAnswer action(std::string_view address, NavigationAction facts);
    // The engine asks whether a response is taken.
    PolicyAnswer response(std::string_view address, Response kind);
    // A page asks for a new window: whether the user's input asked for it. That input is used up.
    bool new_window(NavigationAction facts);
    // This view was opened for a new window the user asked for in its opener (`new_window` said
    // so there): its first navigation carries that input, as if it had been made here. A file it
    // leads to is then the user's download.
    void opened_by_user_input();
    // The engine has started a download for the view: whether the window takes it. One taken at
    // its response is taken once.
    bool download_started(std::string_view address);
    // The user chose to save the file at `address` rather than follow it (a link's, an image's):
    // whether the window's download rule takes it. Then the engine is to download it, and
    // `download_started` takes it.
    bool file_chosen(std::string_view address);

    // The steps of the main frame's loads, with the view's current address at each.
    // A load began: the address the program's navigation waiting for the error page asks, when
    // this load is not that page's.
    std::optional<std::string> load_started(std::string_view current);
    // The main frame committed to `current`. A document that had no response shows itself as the
    // main frame's only now; one the window does not take is not reported, and the window returns
    // to the latest page it let in.
    LoadAnswer committed(std::string_view current);
    // A load finished; with Loading::Yes it was a load a newer one superseded.
    LoadAnswer finished(Loading loading);
    FailureAnswer failed(std::string_view address, LoadError error);
    // The view's address changed: whether that is a change of the page's own (history.pushState,
    // a fragment) to report now. During a load the new page is reported at its commit.
    bool address_changed(std::string_view current, Loading loading);
    // The web process ended, and with it every load and decision in flight: nothing of theirs will
    // come back.
    void web_process_ended();

    // The program's own navigation to `address`: the address to load now, or nothing while the
    // engine's error page is coming; it then waits until that page has finished, or until a load
    // of another address has begun instead.
    std::optional<std::string> navigate(std::string address);

private:
    struct Pending {
        std::string address;
        bool user_input = false;
        bool redirect = false;
        std::uint64_t input = 0;  // the input count when it was asked for
    };
    struct Judged {
        bool refused = false;
        std::optional<Url> hand_to_system;
    };
    // A failed load ends with a FINISHED of its own, and only then does the engine put up its
    // error page for the failed address. That page would replace a navigation the program asks
    // for meanwhile (the offline page, say).
    enum class ErrorPage { None, FailedLoadFinishing, Coming };

    bool unused_input(bool user_gesture) const;
    bool still_user_input(const Pending& pending) const;
    void spend(std::uint64_t input);
    Pending take_pending(std::string_view address);
    void approve_download(std::string address);
    Judged judge(const NavigationFacts& facts, const Url& address, std::uint64_t input);
    bool download_allowed(std::string_view address, bool user_input, std::uint64_t input);
    std::optional<std::string> error_page_done();

    NavigationRules m_rules;
    // The user's inputs on the view, counted, and the latest one used up.
    std::uint64_t m_input_count = 0;
    std::uint64_t m_input_used = 0;
    // The input the opener handed over for the first navigation, until that navigation is asked.
    bool m_opener_input = false;
    // Web navigations on their way to their response, the newest last, a few kept.
    std::deque<Pending> m_pending;
    // Downloads the window took at their response, still to be started by the engine.
    std::deque<std::string> m_approved_downloads;
    ErrorPage m_error_page = ErrorPage::None;
    std::string m_error_page_address;
    std::optional<std::string> m_after_error_page;
    // The main frame's latest page that its rule let in: where a refused commit returns to.
    std::string m_allowed_address;
    std::string m_reported_address;  // the address last reported as the window's
};

}  // namespace karvo::view
