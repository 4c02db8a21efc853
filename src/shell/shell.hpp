#pragma once

// The desktop web-view shell as the rest of the program sees it: windows with a web view each,
// their handlers, the runtime for background work, the per-user folders and the managed state.
// src/shell/gtk implements it on GTK 3 + WebKitGTK; tests/support has an in-memory one.
//
// A window's requests are written once, on Window: each goes through the shell's hop (the way onto
// the UI thread, the window's lookup there, the error of a closed window), which the backend
// provides once for all of them, to the backend's NativeWindow, which does the window's own part.
//
// Threads: the shell's event loop runs on one UI thread. Every request below may be made from
// any thread. On the UI thread it is carried out at once. From another thread it is queued to the
// UI thread in the order made: a request that changes something returns as soon as it is queued
// (its error then only says whether it could be queued), a query blocks its caller until the UI
// thread has answered. Nothing on the UI thread ever waits for the UI thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/builtin_origin.hpp"
#include "base/cookie.hpp"
#include "base/result.hpp"
#include "base/url.hpp"

namespace karvo::shell {

class Shell;
class Window;

using WindowId = std::uint64_t;
using Task = std::function<void()>;

struct LogicalSize {
    double width = 0;
    double height = 0;
};

struct LogicalPosition {
    double x = 0;
    double y = 0;
};

struct PhysicalPosition {
    int x = 0;
    int y = 0;
};

struct PhysicalSize {
    int width = 0;
    int height = 0;
};

// A connected screen: position and size in physical pixels, and its scale factor.
struct Screen {
    PhysicalPosition position;
    PhysicalSize size;
    double scale_factor = 1.0;
    // The part that windows may take (without the desktop's panels); an empty one is unknown:
    // then the whole screen counts.
    PhysicalPosition work_position;
    PhysicalSize work_size;
};

// A page served by the shell from the built-in files, named by its file name ("login.html").
struct BuiltinPage {
    std::string file;
};
// No page yet: the window's first `navigate` gives it its first page.
struct NoPage {};
using FirstPage = std::variant<BuiltinPage, Url, NoPage>;

enum class PageLoad { Committed, Finished };

// Called on the UI thread when the window has committed to a new page (its address is now that
// page's: a load only asked for, refused or failing never gets here) and when the page has
// finished loading.
using PageLoadHandler = std::function<void(const Window&, PageLoad, const Url&)>;

// A top-level navigation of the window's web view, offered before the window shows its target.
struct NavigationRequest {
    Url address;
    // The user's click or key press on the page led straight to it (no redirect, no later
    // script), and no other request has used that input yet: the only kind that may be taken out
    // of the program, once.
    bool user_initiated = false;
};
// What a window's rule makes of a navigation: it goes ahead in the window, it is refused, or it is
// refused here and handed to the system's default handler (browser, mail client), which the shell
// then opens it with. The shell hands away only what the user initiated.
enum class NavigationVerdict { Allow, Refuse, HandToSystem };
// Called on the UI thread. Navigations of inner frames are not offered.
using NavigationHandler = std::function<NavigationVerdict(const Window&, const NavigationRequest&)>;

// A page asked for a new window. The size and position are logical pixels, present only when the
// page asked for them.
struct NewWindowRequest {
    Url address;
    std::optional<LogicalSize> size;
    std::optional<LogicalPosition> position;
    WindowId opener = 0;
    bool user_initiated = false;  // as for a navigation
};
// Where the requested page goes (below, after Window).
struct NewWindowVerdict;
using NewWindowHandler = std::function<NewWindowVerdict(const Window& opener, const NewWindowRequest&)>;

// The window's address changed: a new page was committed, or the page changed its own address
// (history.pushState, a fragment). Addresses only asked for are not reported.
using AddressHandler = std::function<void(const Window&, const Url&)>;
// How a top-level load ended without its page: it failed on its own, or it was cancelled (refused
// by a navigation rule or superseded by a newer load).
enum class LoadFailure { Failed, Cancelled };
using LoadFailedHandler = std::function<void(const Window&, const Url& failed, LoadFailure failure)>;

// A page of the window offers a file: a response to be saved rather than shown, or a link with a
// download attribute (also to content the page made itself: blob: and data: addresses).
struct DownloadRequest {
    Url source;
    bool user_initiated = false;  // as for a navigation; one input saves one file at most
};
// Save puts the file into the user's download folder, shown in the window; Refuse drops it with
// nothing written.
enum class DownloadVerdict { Save, Refuse };
// Called on the UI thread.
using DownloadHandler = std::function<DownloadVerdict(const Window&, const DownloadRequest&)>;

// The engine process that ran a window's pages has ended, and the page with it: it crashed, the
// engine ended it for going over its memory limit, or the program ended it. The window shows
// nothing until it loads a page again.
enum class WebProcessEnd { Crashed, MemoryLimit, Terminated };
// Called on the UI thread with the address the window was on, or about:blank.
using WebProcessEndedHandler = std::function<void(const Window&, WebProcessEnd, const Url& address)>;

enum class PermissionKind {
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
enum class PermissionDecision { Allow, Deny, Default };
using PermissionHandler = std::function<PermissionDecision(const Window&, PermissionKind)>;

// What happens to a window, as its listener hears it. Resized and Moved follow every change of
// the content size or of the position (a maximize, a restore and a minimize count as a resize);
// CloseRequested comes before the window closes, and the close then goes ahead; Destroyed comes
// when it is gone.
enum class WindowEvent { Resized, Moved, CloseRequested, Destroyed };
using WindowEventHandler = std::function<void(const Window&, WindowEvent)>;

// A script run at the start of every document of the window's top frame (never in inner
// frames). With `origins` set, the engine runs it only on pages of those origins.
struct InitScript {
    std::string source;
    std::vector<std::string> origins;
};

// A slim bar above a window's page naming the site it shows (`site`: host, and port when not the
// scheme's own), with one button; the window's title names the site too while the bar shows. The
// button calls `on_leave` on the UI thread.
struct LocationBar {
    std::string site;
    std::function<void()> on_leave;
};

// Everything a window is built from. Sizes and positions are logical pixels.
struct WindowSpec {
    std::string label;
    FirstPage first_page = BuiltinPage{};
    std::string title;
    std::optional<LogicalSize> inner_size;
    std::optional<LogicalSize> min_inner_size;
    bool centred = false;
    std::optional<LogicalPosition> position;  // outer top-left corner; ignored when centred
    bool maximized = false;
    bool resizable = true;
    bool maximizable = true;
    bool visible = true;
    std::vector<InitScript> init_scripts;
    // A pop-up: its web view is made for the opener's request and shares the opener's session;
    // the engine loads the requested page into it, so `first_page` is not loaded.
    std::optional<NewWindowRequest> opener_request;
    // The page-to-native command bridge: only a window built with it can call any command.
    bool command_bridge = false;
    // A browser's comforts for the page: reload, history, zoom (shared by every such window),
    // find, print and full-screen keys, the find bar, the mouse's back and forward buttons.
    bool page_tools = false;
    PageLoadHandler on_page_load;
    NavigationHandler on_navigation;
    NewWindowHandler on_new_window;
    PermissionHandler on_permission;
    DownloadHandler on_download;  // without one, no download is saved
    WebProcessEndedHandler on_web_process_ended;
};

// Fluent preparation of a WindowSpec, in the order the window code reads best.
class WindowBuilder {
public:
    WindowBuilder(std::string label, FirstPage first_page) {
        m_spec.label = std::move(label);
        m_spec.first_page = std::move(first_page);
    }

    WindowBuilder& title(std::string title) {
        m_spec.title = std::move(title);
        return *this;
    }
    WindowBuilder& inner_size(double width, double height) {
        m_spec.inner_size = LogicalSize{width, height};
        return *this;
    }
    WindowBuilder& min_inner_size(double width, double height) {
        m_spec.min_inner_size = LogicalSize{width, height};
        return *this;
    }
    WindowBuilder& center() {
        m_spec.centred = true;
        return *this;
    }
    WindowBuilder& position(double x, double y) {
        m_spec.centred = false;
        m_spec.position = LogicalPosition{x, y};
        return *this;
    }
    WindowBuilder& maximized(bool on) {
        m_spec.maximized = on;
        return *this;
    }
    WindowBuilder& resizable(bool on) {
        m_spec.resizable = on;
        return *this;
    }
    WindowBuilder& maximizable(bool on) {
        m_spec.maximizable = on;
        return *this;
    }
    WindowBuilder& visible(bool on) {
        m_spec.visible = on;
        return *this;
    }
    WindowBuilder& initialization_script(std::string source, std::vector<std::string> origins = {}) {
        m_spec.init_scripts.push_back({std::move(source), std::move(origins)});
        return *this;
    }
    WindowBuilder& opener(NewWindowRequest request) {
        m_spec.opener_request = std::move(request);
        return *this;
    }
    WindowBuilder& command_bridge() {
        m_spec.command_bridge = true;
        return *this;
    }
    WindowBuilder& page_tools() {
        m_spec.page_tools = true;
        return *this;
    }
    // Handlers set before are replaced.
    WindowBuilder& on_page_load(PageLoadHandler handler) {
        m_spec.on_page_load = std::move(handler);
        return *this;
    }
    WindowBuilder& on_navigation(NavigationHandler handler) {
        m_spec.on_navigation = std::move(handler);
        return *this;
    }
    WindowBuilder& on_new_window(NewWindowHandler handler) {
        m_spec.on_new_window = std::move(handler);
        return *this;
    }
    WindowBuilder& on_permission(PermissionHandler handler) {
        m_spec.on_permission = std::move(handler);
        return *this;
    }
    WindowBuilder& on_download(DownloadHandler handler) {
        m_spec.on_download = std::move(handler);
        return *this;
    }
    WindowBuilder& on_web_process_ended(WebProcessEndedHandler handler) {
        m_spec.on_web_process_ended = std::move(handler);
        return *this;
    }

    const WindowSpec& spec() const { return m_spec; }
    Result<Window> build(Shell& shell) &&;

private:
    WindowSpec m_spec;
};

// Every kind of request the shell takes. A window's request carries its kind to the backend, so a
// backend that records or refuses requests (the tests' in-memory shell) does so in one place.
enum class Request {
    Build,
    Lookup,
    Unminimize,
    Show,
    Focus,
    Close,
    IsVisible,
    Navigate,
    Reload,
    Url,
    SetCookie,
    Cookies,
    Screens,
    AppConfigDir,
    UserConfigDir,
    OpenUri,
    WatchNavigation,
    IsMaximized,
    IsMinimized,
    IsFullscreen,
    ScaleFactor,
    OuterPosition,
    InnerSize,
    Listen,
    ShowLocation,
    ForgetHistory,
};

// A request of one window as the backend receives it: its kind, and what else it names (the
// address of a navigation), for a record of it.
struct WindowRequest {
    WindowRequest(Request kind, std::string detail = {}) : kind(kind), detail(std::move(detail)) {}

    Request kind;
    std::string detail;
};

// An answer that may come in a later turn of the event loop (the engine's cookie store answers so).
template <class T>
using Answer = std::function<void(Result<T>)>;

// One window as its backend carries out the window requests. The shell reaches it only through
// the backend's hop (below): on the UI thread, while the window is open. A change's error reaches
// a caller on the UI thread; a caller on another thread has gone on once the change was queued.
class NativeWindow {
public:
    virtual ~NativeWindow() = default;

    virtual Status unminimize() = 0;
    virtual Status show() = 0;
    // Never shows a hidden window: showing is a request of its own.
    virtual Status focus() = 0;
    // The ordinary close, as if the user had asked.
    virtual Status close() = 0;
    virtual Status navigate(const Url& url) = 0;
    virtual Status reload() = 0;
    virtual Status listen(WindowEventHandler handler) = 0;
    virtual Status watch_navigation(AddressHandler on_address, LoadFailedHandler on_failed) = 0;
    virtual Status set_cookie(const Cookie& cookie) = 0;
    // Shows the bar, or hides it (and gives the window its own title back) with none.
    virtual Status show_location(const std::optional<LocationBar>& bar) = 0;
    // Leaves the page shown as the only entry of the window's back and forward list.
    virtual Status forget_history() = 0;

    virtual bool is_visible() = 0;
    virtual Result<Url> url() = 0;
    virtual bool is_maximized() = 0;
    virtual bool is_minimized() = 0;
    virtual bool is_fullscreen() = 0;
    virtual double scale_factor() = 0;
    virtual PhysicalPosition outer_position() = 0;
    virtual PhysicalSize inner_size() = 0;
    virtual void cookies(const Url& url, Answer<std::vector<Cookie>> answer) = 0;
};

// A handle to one window. Cheap to copy; it names the window by a unique id, so a handle kept
// after its window has closed never reaches a later window with the same label: its requests
// fail with WindowNotFound. Its requests go through the shell's hop to the window's backend.
class Window {
public:
    Window(Shell& shell, WindowId id, std::string label) : m_shell(&shell), m_id(id), m_label(std::move(label)) {}

    WindowId id() const { return m_id; }
    const std::string& label() const { return m_label; }
    Shell& shell() const { return *m_shell; }

    Status unminimize() const;
    Status show() const;
    Status focus() const;
    Status close() const;  // the ordinary close, as if the user had asked
    Result<bool> is_visible() const;
    Status navigate(const Url& url) const;
    // Loads the window's current address again as a new document, asked of its server afresh;
    // after the window's web process ended, in a new one.
    Status reload() const;
    Result<Url> url() const;

    // The window's placement: maximized, minimized (iconified, which is not the same as hidden),
    // full screen (the user's or the page's: its placement is not the window's own then), the
    // scale of its screen (physical pixels per logical pixel), the outer frame's top-left corner
    // and the content size, both in physical pixels.
    Result<bool> is_maximized() const;
    Result<bool> is_minimized() const;
    Result<bool> is_fullscreen() const;
    Result<double> scale_factor() const;
    Result<PhysicalPosition> outer_position() const;
    Result<PhysicalSize> inner_size() const;

    // Hears the window's events on the UI thread from now on; replaces an earlier listener.
    Status listen(WindowEventHandler handler) const;
    // Follows the window's top-level navigations: every change of its address and every failed load.
    Status watch_navigation(AddressHandler on_address, LoadFailedHandler on_failed) const;

    // The web views' shared cookie store, reached through this window's web view.
    Status set_cookie(const Cookie& cookie) const;
    Result<std::vector<Cookie>> cookies(const Url& url) const;

    // Names the site the window shows in a bar above its page and in its title, with a button that
    // leads away; none hides the bar and gives the window its own title back.
    Status show_location(std::optional<LocationBar> bar) const;
    Status forget_history() const;

    friend bool operator==(const Window& a, const Window& b) { return a.m_id == b.m_id; }

private:
    Shell* m_shell;
    WindowId m_id;
    std::string m_label;
};

// What becomes of a request for a new window: with Allow, the page opens in `window`, built with
// the request as its opener; otherwise no window opens, and with HandToSystem the system's default
// handler opens the address instead.
struct NewWindowVerdict {
    NavigationVerdict verdict = NavigationVerdict::Refuse;
    std::optional<Window> window;
};

class Shell {
public:
    virtual ~Shell() = default;

    // Windows. Labels are unique among open windows. What a window can be asked is on Window.
    virtual Result<Window> build_window(WindowSpec spec) = 0;
    virtual std::optional<Window> window(std::string_view label) = 0;

    virtual Result<std::vector<Screen>> screens() = 0;

    // The web views' shared cookie store, with or without a window: the cookies it would send to
    // `url` (HttpOnly ones included). Waits for the store: not for the UI thread.
    virtual Result<std::vector<Cookie>> stored_cookies(const Url& url) = 0;
    // Ends the run as if the last window had closed; for a start that could open no window.
    virtual void quit() = 0;

    // Hands an address to the system's default handler (browser, mail client). Blocks while the
    // system starts the handler: call it from the pool for blocking work.
    virtual Status open_uri(const std::string& address) = 0;

    // The per-application configuration folder (the user's configuration folder followed by
    // the application identifier) and the user's configuration folder itself.
    virtual Result<std::filesystem::path> app_config_dir() = 0;
    virtual Result<std::filesystem::path> user_config_dir() = 0;

    // The runtime. `spawn` runs a detached task on a worker; `spawn_blocking` hands a job that
    // blocks on the system to the pool for blocking work; `sleep_for` waits on the calling
    // worker. A waiting task never holds a worker that other tasks need.
    virtual void spawn(Task task) = 0;
    virtual void spawn_blocking(Task task) = 0;
    virtual void sleep_for(std::chrono::milliseconds duration) = 0;

    // Managed state: one shared value per type, kept for the life of the shell.
    template <class T>
    void manage(std::shared_ptr<T> value) {
        std::lock_guard lock(m_state_mutex);
        m_state[std::type_index(typeid(T))] = std::move(value);
    }
    template <class T>
    std::shared_ptr<T> state() const {
        std::lock_guard lock(m_state_mutex);
        const auto found = m_state.find(std::type_index(typeid(T)));
        return found == m_state.end() ? nullptr : std::static_pointer_cast<T>(found->second);
    }

protected:
    // The backend's hop: each finds the window on the UI thread and hands it to the job there, or
    // fails with window_closed(). On the UI thread the job runs at once. From another thread:
    //  - change_window queues the job after the requests made before it and returns once it is
    //    queued (failing at once when the window has already closed, or the loop has ended);
    //  - ask_window waits until the job has run, and returns only then, or with an error and the
    //    job never run (the loop ended first);
    //  - ask_window_later waits until the job has called `answered`, which it may do in a later
    //    turn of the loop; on the UI thread itself such a question may fail rather than wait.
    using WindowChange = std::function<Status(NativeWindow&)>;
    using WindowQuestion = std::function<void(NativeWindow&)>;
    using WindowLaterQuestion = std::function<void(NativeWindow&, std::function<void()> answered)>;
    virtual Status change_window(WindowId id, const WindowRequest& request, WindowChange change) = 0;
    virtual Status ask_window(WindowId id, const WindowRequest& request, WindowQuestion question) = 0;
    virtual Status ask_window_later(WindowId id, const WindowRequest& request, WindowLaterQuestion question) = 0;

    // The error of a request whose window has closed (or never was).
    static tl::unexpected<Error> window_closed() { return fail(Error::Code::WindowNotFound, "the window is closed"); }

private:
    friend class Window;

    // The typed answers of the hop's questions.
    template <class T, class Question>
    Result<T> ask(WindowId id, WindowRequest request, Question question);
    template <class T, class Question>
    Result<T> ask_later(WindowId id, WindowRequest request, Question question);

    mutable std::mutex m_state_mutex;
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_state;
};

template <class T, class Question>
Result<T> Shell::ask(WindowId id, WindowRequest request, Question question) {
    // Written by the job while this caller waits for the hop; the hop returns only once the job has
    // run or can no longer run.
    std::optional<Result<T>> answer;
    const Status asked = ask_window(id, request, [&](NativeWindow& window) { answer.emplace(question(window)); });
    if (!asked) return fail(asked.error());
    return std::move(*answer);
}

template <class T, class Question>
Result<T> Shell::ask_later(WindowId id, WindowRequest request, Question question) {
    // The answer may come from an engine callback that outlives this call (a question the UI thread
    // cannot wait for): it is kept where both reach it.
    auto answer = std::make_shared<std::optional<Result<T>>>();
    const Status asked = ask_window_later(
        id, request, [answer, question = std::move(question)](NativeWindow& window, std::function<void()> answered) {
            question(window, [answer, answered = std::move(answered)](Result<T> value) {
                answer->emplace(std::move(value));
                answered();
            });
        });
    if (!asked) return fail(asked.error());
    return std::move(**answer);
}

inline Result<Window> WindowBuilder::build(Shell& shell) && { return shell.build_window(std::move(m_spec)); }

inline Status Window::unminimize() const {
    return m_shell->change_window(m_id, Request::Unminimize, [](NativeWindow& w) { return w.unminimize(); });
}
inline Status Window::show() const {
    return m_shell->change_window(m_id, Request::Show, [](NativeWindow& w) { return w.show(); });
}
inline Status Window::focus() const {
    return m_shell->change_window(m_id, Request::Focus, [](NativeWindow& w) { return w.focus(); });
}
inline Status Window::close() const {
    return m_shell->change_window(m_id, Request::Close, [](NativeWindow& w) { return w.close(); });
}
inline Status Window::navigate(const Url& url) const {
    return m_shell->change_window(m_id, {Request::Navigate, url.str()},
                                  [url](NativeWindow& w) { return w.navigate(url); });
}
inline Status Window::reload() const {
    return m_shell->change_window(m_id, Request::Reload, [](NativeWindow& w) { return w.reload(); });
}
inline Status Window::listen(WindowEventHandler handler) const {
    return m_shell->change_window(m_id, Request::Listen,
                                  [handler = std::move(handler)](NativeWindow& w) { return w.listen(handler); });
}
inline Status Window::watch_navigation(AddressHandler on_address, LoadFailedHandler on_failed) const {
    return m_shell->change_window(m_id, Request::WatchNavigation,
                                  [on_address = std::move(on_address), on_failed = std::move(on_failed)](
                                      NativeWindow& w) { return w.watch_navigation(on_address, on_failed); });
}
inline Status Window::set_cookie(const Cookie& cookie) const {
    // Checked here, on the calling thread, so that the caller hears of it even when the change is queued.
    if (cookie.name.empty() || cookie.domain.empty()) return fail("a cookie needs a name and a domain");
    return m_shell->change_window(m_id, Request::SetCookie, [cookie](NativeWindow& w) { return w.set_cookie(cookie); });
}

inline Status Window::show_location(std::optional<LocationBar> bar) const {
    WindowRequest request(Request::ShowLocation, bar ? bar->site : std::string("none"));
    return m_shell->change_window(m_id, request,
                                  [bar = std::move(bar)](NativeWindow& w) { return w.show_location(bar); });
}

inline Status Window::forget_history() const {
    return m_shell->change_window(m_id, Request::ForgetHistory, [](NativeWindow& w) { return w.forget_history(); });
}

inline Result<bool> Window::is_visible() const {
    return m_shell->ask<bool>(m_id, Request::IsVisible, [](NativeWindow& w) { return w.is_visible(); });
}
inline Result<Url> Window::url() const {
    return m_shell->ask<Url>(m_id, Request::Url, [](NativeWindow& w) { return w.url(); });
}
inline Result<bool> Window::is_maximized() const {
    return m_shell->ask<bool>(m_id, Request::IsMaximized, [](NativeWindow& w) { return w.is_maximized(); });
}
inline Result<bool> Window::is_minimized() const {
    return m_shell->ask<bool>(m_id, Request::IsMinimized, [](NativeWindow& w) { return w.is_minimized(); });
}
inline Result<bool> Window::is_fullscreen() const {
    return m_shell->ask<bool>(m_id, Request::IsFullscreen, [](NativeWindow& w) { return w.is_fullscreen(); });
}
inline Result<double> Window::scale_factor() const {
    return m_shell->ask<double>(m_id, Request::ScaleFactor, [](NativeWindow& w) { return w.scale_factor(); });
}
inline Result<PhysicalPosition> Window::outer_position() const {
    return m_shell->ask<PhysicalPosition>(m_id, Request::OuterPosition,
                                          [](NativeWindow& w) { return w.outer_position(); });
}
inline Result<PhysicalSize> Window::inner_size() const {
    return m_shell->ask<PhysicalSize>(m_id, Request::InnerSize, [](NativeWindow& w) { return w.inner_size(); });
}
inline Result<std::vector<Cookie>> Window::cookies(const Url& url) const {
    return m_shell->ask_later<std::vector<Cookie>>(
        m_id, Request::Cookies,
        [url](NativeWindow& w, Answer<std::vector<Cookie>> answer) { w.cookies(url, std::move(answer)); });
}

}  // namespace karvo::shell
