// The way of a window request: from the Window handle through the shell's hop to the backend's
// window and back, with a backend whose UI thread is a thread of its own. Run under
// ThreadSanitizer too: the answers cross threads here.

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "shell/shell.hpp"

namespace karvo::shell {
namespace {

// Shared by the recording window and the expected texts in the table, so both sides of a
// comparison come from one value. The parse result is dereferenced unchecked: the text must stay
// an address that Url::parse accepts.
const Url service_page = *Url::parse("https://service.test/orgs/acme");

// A window that notes which of its operations a request reached and answers each question with a
// value of its own. The engine's cookie store answers from another thread, after the question.
class RecordingWindow final : public NativeWindow {
public:
    // Destroying a thread that is still joinable ends the program, so the store's thread is joined
    // first. If cookies() was never called there is nothing to join.
    ~RecordingWindow() override {
        if (m_store.joinable()) m_store.join();
    }

    // Written on the backend's UI thread; read by the test once the request has returned.
    std::vector<std::string> calls;

    Status unminimize() override { return note("unminimize"); }
    Status show() override { return note("show"); }
    Status focus() override { return note("focus"); }
    Status close() override { return note("close"); }
    Status navigate(const Url& url) override { return note("navigate " + url.str()); }
    Status reload() override { return note("reload"); }
    // A handler that arrives empty changes the recorded text, so losing it on the way fails the
    // comparison with the plain "listen".
    Status listen(WindowEventHandler handler) override { return note(handler ? "listen" : "listen without a handler"); }
    Status watch_navigation(AddressHandler on_address, LoadFailedHandler on_failed) override {
        return note(on_address && on_failed ? "watch_navigation" : "watch_navigation without handlers");
    }
    // The call is noted before the refusal, so a refused cookie still shows that the request
    // reached the window. Only a cookie named "refused" fails.
    Status set_cookie(const Cookie& cookie) override {
        (void)note("set_cookie " + cookie.name);
        if (cookie.name == "refused") return fail("the store refused it");
        return {};
    }

    Status show_location(const std::optional<LocationBar>& bar) override {
        return note(bar ? "show_location " + bar->site : "show_location none");
    }
    Status forget_history() override { return note("forget_history"); }
    bool is_visible() override { return answer("is_visible", true); }
    Result<Url> url() override { return answer("url", service_page); }
    bool is_maximized() override { return answer("is_maximized", true); }
    bool is_minimized() override { return answer("is_minimized", false); }
    bool is_fullscreen() override { return answer("is_fullscreen", true); }
    double scale_factor() override { return answer("scale_factor", 2.0); }
    PhysicalPosition outer_position() override { return answer("outer_position", PhysicalPosition{30, 40}); }
    PhysicalSize inner_size() override { return answer("inner_size", PhysicalSize{1600, 1200}); }
    // The call is noted before the store's thread starts, so that thread never touches the list of
    // calls. The parameter hides the member template answer in here, hence note. Call this once
    // per window at most: assigning to m_store while it still holds a joinable thread ends the
    // program.
    void cookies(const Url& url, Answer<std::vector<Cookie>> answer) override {
        (void)note("cookies " + url.str());
        m_store = std::thread([answer = std::move(answer)] {
            Cookie session;
            session.name = "sid";
            session.domain = "service.test";
            answer(std::vector<Cookie>{session});
        });
    }

private:
    // Returns success, so an operation that only records can hand this result straight back.
    Status note(std::string call) {
        calls.push_back(std::move(call));
        return {};
    }
    template <class T>
    T answer(std::string call, T value) {
        calls.push_back(std::move(call));
        return value;
    }

    std::thread m_store;
};

// A backend with one open window, whose hop carries out each request on a UI thread of its own
// and waits for it (a change too: the test then reads what it did), or, once its loop has ended,
// answers ShellClosed and carries out nothing.
class ThreadedShell final : public Shell {
public:
    // The only id the hop accepts; the refusal test uses the next one, 8, for a window that has
    // closed.
    static constexpr WindowId open_id = 7;

    RecordingWindow native;
    std::vector<WindowRequest> requests;  // as they reached the hop, on the caller's thread
    // Set by a test before it makes a request; from then on the hop refuses everything.
    bool ended = false;

    Window handle() { return Window(*this, open_id, "main"); }

    // From here to sleep_for are the parts of Shell that these requests do not need: they answer
    // with an error or nothing, or run a task at once on the caller's thread.
    Result<Window> build_window(WindowSpec) override { return fail("this backend builds no windows"); }
    std::optional<Window> window(std::string_view) override { return std::nullopt; }
    Result<std::vector<Screen>> screens() override { return fail("no screens here"); }
    Result<std::vector<Cookie>> stored_cookies(const Url&) override { return fail("no cookies here"); }
    void quit() override {}
    Status open_uri(const std::string&) override { return fail("nothing opens here"); }
    Result<std::filesystem::path> app_config_dir() override { return fail("no folders here"); }
    Result<std::filesystem::path> user_config_dir() override { return fail("no folders here"); }
    void spawn(Task task) override { task(); }
    void spawn_blocking(Task task) override { task(); }
    void sleep_for(std::chrono::milliseconds) override {}

protected:
    // The window's own status travels back as the result, which is how the store's refusal of a
    // cookie reaches the caller.
    Status change_window(WindowId id, const WindowRequest& request, WindowChange change) override {
        return on_ui_thread(id, request, [&] { return change(native); });
    }
    // The question returns nothing, so the job reports success once it has been put. A failure
    // here therefore comes from the hop, never from the window.
    Status ask_window(WindowId id, const WindowRequest& request, WindowQuestion question) override {
        return on_ui_thread(id, request, [&]() -> Status {
            question(native);
            return {};
        });
    }
    // Two waits are needed. The hop's join only shows that the question was put; the answer may
    // come later from the store's thread, and the promise signals it. The wait also keeps this
    // frame, and the promise the callback refers to, in place until the answer arrives.
    Status ask_window_later(WindowId id, const WindowRequest& request, WindowLaterQuestion question) override {
        std::promise<void> answered;
        const Status asked = on_ui_thread(id, request, [&]() -> Status {
            question(native, [&answered] { answered.set_value(); });
            return {};
        });
        // When the hop refuses, the question was never put and nobody will fulfil the promise, so
        // waiting for it would block forever.
        if (!asked) return asked;
        answered.get_future().wait();
        return {};
    }

private:
    // The request is recorded before either check, so a refused one is still seen to have reached
    // the hop. The ended loop is checked before the id and so takes precedence over a closed
    // window.
    Status on_ui_thread(WindowId id, const WindowRequest& request, const std::function<Status()>& job) {
        requests.push_back(request);
        if (ended) return fail(Error::Code::ShellClosed, "the application has ended");
        if (id != open_id) return window_closed();
        Status status;
        std::thread ui([&] { status = job(); });
        // The join orders everything the job wrote before what the caller does next. Without it,
        // reading status here, or the window's calls in the test, would be a data race.
        ui.join();
        return status;
    }
};

// What a request answered, in words, or its error.
Result<std::string> said(const Status& status) {
    if (!status) return fail(status.error());
    return "done";
}
// T has to be named at the call, as in said<Url>: it cannot be deduced from a lambda passed for
// the std::function. The words are asked for only when there is a value; an error passes through
// with its code, which the refusal test compares.
template <class T>
Result<std::string> said(const Result<T>& result, const std::function<std::string(const T&)>& words) {
    if (!result) return fail(result.error());
    return words(*result);
}
Result<std::string> said(const Result<bool>& result) {
    return said<bool>(result, [](const bool& on) { return on ? "yes" : "no"; });
}
// The prefix keeps a failure apart from an answer with the same wording: a refused cookie reads
// "error: the store refused it".
std::string in_words(const Result<std::string>& said) { return said ? *said : "error: " + said.error().message; }

// One request with what is expected at each station on its way. It takes the handle as a
// parameter, so the same request can be sent through an open window, a closed one or an ended
// shell.
struct Case {
    const char* name;
    std::function<Result<std::string>(const Window&)> request;
    Request kind;
    std::string detail;  // what the hop hears besides the kind
    std::string call;    // what reached the window
    std::string answer;  // what the caller got back
};

// Built once, on first use, and shared by the tests that run every request. A new window operation
// needs a row here to be covered by both of them.
const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"unminimize", [](const Window& w) { return said(w.unminimize()); }, Request::Unminimize, "", "unminimize",
         "done"},
        {"show", [](const Window& w) { return said(w.show()); }, Request::Show, "", "show", "done"},
        {"focus", [](const Window& w) { return said(w.focus()); }, Request::Focus, "", "focus", "done"},
        {"close", [](const Window& w) { return said(w.close()); }, Request::Close, "", "close", "done"},
        {"navigate", [](const Window& w) { return said(w.navigate(service_page)); }, Request::Navigate,
         service_page.str(), "navigate " + service_page.str(), "done"},
        {"reload", [](const Window& w) { return said(w.reload()); }, Request::Reload, "", "reload", "done"},
        {"listen", [](const Window& w) { return said(w.listen([](const Window&, WindowEvent) {})); }, Request::Listen,
         "", "listen", "done"},
        {"watch_navigation",
         [](const Window& w) {
             // The handlers do nothing and are never called here; they only have to be present, or
             // the window would record "watch_navigation without handlers".
             return said(
                 w.watch_navigation([](const Window&, const Url&) {}, [](const Window&, const Url&, LoadFailure) {}));
         },
         Request::WatchNavigation, "", "watch_navigation", "done"},
        {"set_cookie",
         [](const Window& w) {
             // Both name and domain are filled in because a cookie lacking either is refused
             // before the hop, and the window would record nothing.
             Cookie cookie;
             cookie.name = "sid";
             cookie.domain = "service.test";
             return said(w.set_cookie(cookie));
         },
         Request::SetCookie, "", "set_cookie sid", "done"},
        {"a set_cookie the store refuses",
         [](const Window& w) {
             Cookie cookie;
             cookie.name = "refused";
             cookie.domain = "service.test";
             return said(w.set_cookie(cookie));
         },
         Request::SetCookie, "", "set_cookie refused", "error: the store refused it"},
        {"is_visible", [](const Window& w) { return said(w.is_visible()); }, Request::IsVisible, "", "is_visible",
         "yes"},
        {"url", [](const Window& w) { return said<Url>(w.url(), [](const Url& u) { return u.str(); }); }, Request::Url,
         "", "url", service_page.str()},
        {"is_maximized", [](const Window& w) { return said(w.is_maximized()); }, Request::IsMaximized, "",
         "is_maximized", "yes"},
        {"is_minimized", [](const Window& w) { return said(w.is_minimized()); }, Request::IsMinimized, "",
         "is_minimized", "no"},
        {"is_fullscreen", [](const Window& w) { return said(w.is_fullscreen()); }, Request::IsFullscreen, "",
         "is_fullscreen", "yes"},
        {"scale_factor",
         [](const Window& w) {
             // Through int, 2.0 becomes "2"; std::to_string on the double itself would give
             // "2.000000".
             return said<double>(w.scale_factor(), [](double scale) { return std::to_string(int(scale)); });
         },
         Request::ScaleFactor, "", "scale_factor", "2"},
        {"outer_position",
         [](const Window& w) {
             return said<PhysicalPosition>(w.outer_position(), [](const PhysicalPosition& p) {
                 return std::to_string(p.x) + "," + std::to_string(p.y);
             });
         },
         Request::OuterPosition, "", "outer_position", "30,40"},
        {"inner_size",
         [](const Window& w) {
             return said<PhysicalSize>(w.inner_size(), [](const PhysicalSize& s) {
                 return std::to_string(s.width) + "x" + std::to_string(s.height);
             });
         },
         Request::InnerSize, "", "inner_size", "1600x1200"},
        {"cookies",
         [](const Window& w) {
             return said<std::vector<Cookie>>(w.cookies(service_page), [](const std::vector<Cookie>& cookies) {
                 // Each name ends in a semicolon, so the text also shows how many cookies came
                 // back: one gives "sid;", none gives an empty text.
                 std::string names;
                 for (const auto& cookie : cookies) names += cookie.name + ";";
                 return names;
             });
         },
         Request::Cookies, "", "cookies " + service_page.str(), "sid;"},
    };
    return all;
}

TEST(WindowRequests, EachReachesItsOwnOperationOfTheWindowAndBringsItsAnswerBackAcrossThreads) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        // A new shell for each case, so the recorded requests and calls begin empty and the counts
        // below belong to this request alone.
        ThreadedShell shell;
        EXPECT_EQ(in_words(c.request(shell.handle())), c.answer);
        ASSERT_EQ(shell.requests.size(), 1u);
        EXPECT_EQ(shell.requests[0].kind, c.kind);
        EXPECT_EQ(shell.requests[0].detail, c.detail);
        // The whole list is compared, so a second or a wrong operation on the window fails as well
        // as a missing one.
        EXPECT_EQ(shell.native.calls, std::vector<std::string>{c.call});
    }
}

// Runs every request against both refusals. The closed window is id 8 on a running shell; the
// ended loop keeps the open id 7, so only the flag can be the cause of its error.
TEST(WindowRequests, ARequestTheHopCannotCarryOutGetsTheHopsErrorAndReachesNoWindow) {
    struct Hop {
        const char* name;
        WindowId id;
        bool ended;
        Error::Code code;
    };
    const Hop hops[] = {
        {"the window has closed", ThreadedShell::open_id + 1, false, Error::Code::WindowNotFound},
        {"the loop has ended", ThreadedShell::open_id, true, Error::Code::ShellClosed},
    };
    for (const Hop& hop : hops) {
        for (const Case& c : cases()) {
            SCOPED_TRACE(std::string(hop.name) + ": " + c.name);
            ThreadedShell shell;
            shell.ended = hop.ended;
            const auto answer = c.request(Window(shell, hop.id, "main"));
            // The streamed text is evaluated only if the assertion fails, which is when there is
            // an answer to dereference.
            ASSERT_FALSE(answer) << *answer;
            EXPECT_EQ(answer.error().code, hop.code);
            EXPECT_TRUE(shell.native.calls.empty());
        }
    }
}

// The shell is running and the handle is the open window's, so the refusal can only come from the
// check on the cookie. The empty list of requests shows that it happens before the hop is asked.
TEST(WindowRequests, ACookieWithoutANameOrADomainIsRefusedBeforeTheHop) {
    Cookie nameless;
    nameless.domain = "service.test";
    Cookie domainless;
    domainless.name = "sid";
    for (const Cookie& cookie : {nameless, domainless}) {
        SCOPED_TRACE(cookie.name.empty() ? "no name" : "no domain");
        ThreadedShell shell;
        const Status set = shell.handle().set_cookie(cookie);
        ASSERT_FALSE(set);
        EXPECT_EQ(set.error().message, "a cookie needs a name and a domain");
        EXPECT_TRUE(shell.requests.empty());
    }
}

}  // namespace
}  // namespace karvo::shell
