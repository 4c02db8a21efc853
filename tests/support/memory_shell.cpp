/*
 * Plays a desktop shell in memory: windows are entries in a map, and requests read or change their
 * fields. Window requests arrive at change_window(), ask_window() or ask_window_later(), which all
 * go through carry_out(): it finds the record, logs, applies a refusal and runs the job on a
 * RecordedWindow. Events go the other way: the test names a window, and its handler is copied
 * under the lock and called after the lock is released. Tasks wait in one queue until run_tasks().
 * The mutex is recursive because a job can call back into methods that lock.
 */
#include "support/memory_shell.hpp"

#include <type_traits>

#include "shell/hand_off.hpp"

namespace karvo::testing {
namespace {

std::string describe(const shell::FirstPage& page) {
    if (const auto* builtin = std::get_if<shell::BuiltinPage>(&page)) return "builtin:" + builtin->file;
    if (const auto* address = std::get_if<Url>(&page)) return address->str();
    return "(no page)";
}

Error refused(const char* verb) { return Error::failed(std::string("refused by the test: ") + verb); }

// The word a window request is logged and refused by.
const char* verb(Request kind) {
    switch (kind) {
        case Request::Unminimize: return "unminimize";
        case Request::Show: return "show";
        case Request::Focus: return "focus";
        case Request::Close: return "close";
        case Request::IsVisible: return "is_visible";
        case Request::Navigate: return "navigate";
        case Request::Reload: return "reload";
        case Request::Url: return "url";
        case Request::SetCookie: return "set_cookie";
        case Request::Cookies: return "cookies";
        case Request::WatchNavigation: return "watch";
        case Request::IsMaximized: return "is_maximized";
        case Request::IsMinimized: return "is_minimized";
        case Request::IsFullscreen: return "is_fullscreen";
        case Request::ScaleFactor: return "scale_factor";
        case Request::OuterPosition: return "outer_position";
        case Request::InnerSize: return "inner_size";
        case Request::Listen: return "listen";
        case Request::ShowLocation: return "show_location";
        case Request::ForgetHistory: return "forget_history";
        // The shell's own requests log themselves.
        case Request::Build:
        case Request::Lookup:
        case Request::Screens:
        case Request::AppConfigDir:
        case Request::UserConfigDir:
        case Request::OpenUri: break;
    }
    // A shell-level kind passed to carry_out() would be logged under this word.
    return "?";
}

}  // namespace

// A window's record as the window requests reach it.
class MemoryShell::RecordedWindow final : public shell::NativeWindow {
public:
    // Both references are borrowed: carry_out() makes one of these for a request, under the lock,
    // and drops it when the job returns.
    RecordedWindow(MemoryShell& shell, WindowRecord& record) : m_shell(shell), m_record(record) {}

    Status unminimize() override {
        m_record.minimized = false;
        return {};
    }
    Status show() override {
        m_record.visible = true;
        return {};
    }
    Status focus() override {
        m_record.focused = true;
        return {};
    }
    // Erasing destroys what m_record refers to, so a job must not use the window again after this
    // call.
    Status close() override {
        m_shell.m_windows.erase(m_record.id);  // the record goes; nothing here touches it afterwards
        return {};
    }
    Status navigate(const Url& url) override {
        // No handler is called from here; a test reports the load itself with page_load().
        m_record.url = url;
        m_record.navigations.push_back(url);
        return {};
    }
    Status reload() override {
        ++m_record.reloads;
        return {};
    }
    Status listen(shell::WindowEventHandler handler) override {
        // A second call replaces the first listener.
        m_record.on_event = std::move(handler);
        return {};
    }
    Status watch_navigation(shell::AddressHandler on_address, shell::LoadFailedHandler on_failed) override {
        m_record.on_address = std::move(on_address);
        m_record.on_failed = std::move(on_failed);
        return {};
    }
    // Goes through the shell's virtual method, so a test's override decides the result. That
    // method locks again, which the recursive mutex allows.
    Status set_cookie(const Cookie& cookie) override { return m_shell.set_cookie(m_record.id, cookie); }
    Status show_location(const std::optional<shell::LocationBar>& bar) override {
        m_record.location = bar;
        return {};
    }
    // No history is kept, so the line carry_out() logs is the only trace of the request.
    Status forget_history() override { return {}; }

    bool is_visible() override { return m_record.visible; }
    Result<Url> url() override {
        // A window built with a built-in page has no address until navigate() or page_load() gives
        // it one.
        if (!m_record.url) return fail("no address yet");
        return *m_record.url;
    }
    bool is_maximized() override { return m_record.maximized; }
    bool is_minimized() override { return m_record.minimized; }
    bool is_fullscreen() override { return m_record.fullscreen; }
    double scale_factor() override { return m_record.scale_factor; }
    shell::PhysicalPosition outer_position() override { return m_record.position; }
    shell::PhysicalSize inner_size() override { return m_record.size; }
    // Answered at once.
    void cookies(const Url& url, shell::Answer<std::vector<Cookie>> answer) override {
        // ask_window_later() depends on this answer arriving before the call returns.
        answer(m_shell.cookies_for(url));
    }

private:
    MemoryShell& m_shell;
    WindowRecord& m_record;
};

// Finds the labelled window and returns a copy of one of its handlers with a handle to the window.
// The caller must hold the lock here, and can then release it before calling the handler: the copy
// stays valid even if the handler closes the window. An unknown label gives an empty handler and
// no window; a known window without that handler gives an empty handler and a window, so callers
// test both.
template <class Handler, class Owner>
static std::pair<Handler, std::optional<shell::Window>> handler_of(
    MemoryShell& shell, std::map<shell::WindowId, MemoryShell::WindowRecord>& windows, std::string_view label,
    Handler Owner::*member) {
    for (auto& [id, record] : windows) {
        if (record.spec.label != label) continue;
        // The member pointer's class picks the object: handlers given at build time sit in the
        // spec, those registered later in the record itself. The choice is made at compile time
        // because the other expression would not compile.
        if constexpr (std::is_same_v<Owner, shell::WindowSpec>) {
            return {record.spec.*member, shell::Window(shell, id, record.spec.label)};
        } else {
            return {record.*member, shell::Window(shell, id, record.spec.label)};
        }
    }
    return {Handler{}, std::nullopt};
}

// Starts with one 1920 by 1080 screen at the origin, so screens() has something to return before a
// test calls set_screens().
MemoryShell::MemoryShell() : m_screens{{{0, 0}, {1920, 1080}, 1.0, {}, {}}} {}

// Takes no lock itself; callers already hold it, which keeps the log in the order the requests
// were handled.
void MemoryShell::note(std::string entry) { m_log.push_back(std::move(entry)); }

// An entry with an empty label covers every window: refuse(Request::Show) stores {Show, ""} and
// matches "login" and "main" alike, while refuse(Request::Show, "login") matches "login" only.
// Requests that belong to no window pass an empty label, so only an entry without a label refuses
// them.
bool MemoryShell::failing(Request kind, const std::string& label) const {
    return m_failing.contains({kind, std::string()}) || m_failing.contains({kind, label});
}

// The pointer leads into the map and holds until that window is erased; adding other windows does
// not move it.
MemoryShell::WindowRecord* MemoryShell::find(shell::WindowId id) {
    const auto found = m_windows.find(id);
    return found == m_windows.end() ? nullptr : &found->second;
}

Status MemoryShell::carry_out(shell::WindowId id, const shell::WindowRequest& request,
                              const std::function<Status(shell::NativeWindow&)>& job) {
    std::lock_guard lock(m_mutex);
    const char* name = verb(request.kind);
    const std::string detail = request.detail.empty() ? "" : " " + request.detail;
    const bool logged = request.kind != Request::Listen;
    WindowRecord* record = find(id);
    if (record == nullptr) {
        // Windows are found by id, and ids are not reused, so a handle to a closed window ends
        // here even when a new window has taken its label. The label went with the record, hence
        // "show <closed>".
        if (logged) note(std::string(name) + " <closed>" + detail);
        return window_closed();
    }
    // Logged before the refusal check, so a refused request still appears in the log while its
    // record stays unchanged.
    if (logged) note(std::string(name) + " " + record->spec.label + detail);
    if (failing(request.kind, record->spec.label)) return fail(refused(name));
    RecordedWindow window(*this, *record);
    return job(window);
}

Status MemoryShell::change_window(shell::WindowId id, const shell::WindowRequest& request, WindowChange change) {
    return carry_out(id, request, change);
}

Status MemoryShell::ask_window(shell::WindowId id, const shell::WindowRequest& request, WindowQuestion question) {
    return carry_out(id, request, [&](shell::NativeWindow& window) -> Status {
        // The question reports nothing back, so the request succeeds once the window was found and
        // not refused.
        question(window);
        return {};
    });
}

Status MemoryShell::ask_window_later(shell::WindowId id, const shell::WindowRequest& request,
                                     WindowLaterQuestion question) {
    return carry_out(id, request, [&](shell::NativeWindow& window) -> Status {
        bool answered = false;
        // The flag lives in this call's frame, so the question has to signal completion before it
        // returns. RecordedWindow::cookies() makes that possible by answering directly.
        question(window, [&answered] { answered = true; });
        if (!answered) return fail("the in-memory shell answers every question at once");
        return {};
    });
}

Status MemoryShell::set_cookie(shell::WindowId, const Cookie& cookie) {
    std::lock_guard lock(m_mutex);
    // Appends without looking for an earlier cookie of the same name, so setting one twice stores
    // two.
    m_cookies.push_back(cookie);
    return {};
}

Result<shell::Window> MemoryShell::build_window(shell::WindowSpec spec) {
    std::lock_guard lock(m_mutex);
    note("build " + spec.label + " " + describe(spec.first_page));
    // Refusal is checked before the label, so a refused build reports the refusal even when the
    // label is also taken.
    if (failing(Request::Build, spec.label)) return fail(refused("build"));
    for (const auto& [id, existing] : m_windows) {
        // Labels stay unique among open windows, which lets the lookups by label expect at most
        // one match. Closing a window frees its label.
        if (existing.spec.label == spec.label) return fail(Error::Code::LabelTaken, "label taken: " + spec.label);
    }
    WindowRecord record;
    record.id = m_next_id++;
    record.visible = spec.visible;
    if (spec.inner_size) {
        // The numbers are stored as physical pixels without scaling, and the cast drops a
        // fraction: 799.5 would become 799.
        record.size = {static_cast<int>(spec.inner_size->width), static_cast<int>(spec.inner_size->height)};
    }
    if (spec.position) record.position = {static_cast<int>(spec.position->x), static_cast<int>(spec.position->y)};
    record.maximized = spec.maximized;
    // `address` points into `spec`, so it must be copied before the spec is moved on the next
    // line.
    if (const auto* address = std::get_if<Url>(&spec.first_page)) record.url = *address;
    record.spec = std::move(spec);
    // Label and id are copied out first because the record is moved into the map before the handle
    // is made.
    const std::string label = record.spec.label;
    const shell::WindowId id = record.id;
    m_windows.emplace(id, std::move(record));
    return shell::Window(*this, id, label);
}

std::optional<shell::Window> MemoryShell::window(std::string_view label) {
    std::lock_guard lock(m_mutex);
    // A refused lookup looks the same as a missing window. Neither is logged.
    if (failing(Request::Lookup, std::string(label))) return std::nullopt;
    for (const auto& [id, record] : m_windows) {
        if (record.spec.label == label) return shell::Window(*this, id, record.spec.label);
    }
    return std::nullopt;
}

// Runs `update` on the labelled record under the lock. An unknown label changes nothing and is not
// reported, and no event is sent: a test that wants the listener to hear of a new size or state
// also calls window_event().
template <class F>
void MemoryShell::change(std::string_view label, F&& update) {
    std::lock_guard lock(m_mutex);
    for (auto& [id, record] : m_windows) {
        if (record.spec.label == label) update(record);
    }
}

void MemoryShell::set_maximized(std::string_view label, bool on) {
    change(label, [on](WindowRecord& w) { w.maximized = on; });
}

void MemoryShell::set_minimized(std::string_view label, bool on) {
    change(label, [on](WindowRecord& w) { w.minimized = on; });
}

void MemoryShell::set_fullscreen(std::string_view label, bool on) {
    change(label, [on](WindowRecord& w) { w.fullscreen = on; });
}

void MemoryShell::set_scale_factor(std::string_view label, double scale) {
    change(label, [scale](WindowRecord& w) { w.scale_factor = scale; });
}

void MemoryShell::set_outer_position(std::string_view label, int x, int y) {
    change(label, [x, y](WindowRecord& w) { w.position = {x, y}; });
}

void MemoryShell::set_inner_size(std::string_view label, int width, int height) {
    change(label, [width, height](WindowRecord& w) { w.size = {width, height}; });
}

bool MemoryShell::window_event(std::string_view label, shell::WindowEvent event) {
    std::unique_lock lock(m_mutex);
    auto [handler, target] = handler_of(*this, m_windows, label, &WindowRecord::on_event);
    // Released before the handler runs, so other threads can use the shell meanwhile and the
    // handler may close its own window.
    lock.unlock();
    if (!handler || !target) return false;
    handler(*target, event);
    return true;
}

bool MemoryShell::leave_location(std::string_view label) {
    std::unique_lock lock(m_mutex);
    std::function<void()> leave;
    for (auto& [id, record] : m_windows) {
        // Copies the callback, so it survives if leaving takes the bar away. The bar itself stays
        // until show_location() is given nothing.
        if (record.spec.label == label && record.location) leave = record.location->on_leave;
    }
    lock.unlock();
    if (!leave) return false;
    leave();
    return true;
}

Result<std::vector<shell::Screen>> MemoryShell::screens() {
    std::lock_guard lock(m_mutex);
    note("screens");
    if (failing(Request::Screens, {})) return fail(refused("screens"));
    return m_screens;
}

std::vector<Cookie> MemoryShell::cookies_for(const Url& url) const {
    std::vector<Cookie> matching;
    for (const auto& cookie : m_cookies) {
        if (cookie.domain == url.host() && url.path().starts_with(cookie.path)) matching.push_back(cookie);
    }
    return matching;
}

Result<std::vector<Cookie>> MemoryShell::stored_cookies(const Url& url) {
    std::lock_guard lock(m_mutex);
    note("cookies");
    // This query has no window, so refusing Cookies for one label leaves it working; only a
    // refusal without a label stops it.
    if (failing(Request::Cookies, {})) return fail(refused("cookies"));
    return cookies_for(url);
}

void MemoryShell::quit() {
    std::lock_guard lock(m_mutex);
    note("quit");
    // Only the flag is set: windows stay open and queued tasks stay queued.
    m_quit = true;
}

Status MemoryShell::open_uri(const std::string& address) {
    std::lock_guard lock(m_mutex);
    note("open " + address);
    if (failing(Request::OpenUri, {})) return fail(refused("open"));
    // Reached only when not refused, so a refused address is in the log but not in opened().
    m_opened.push_back(address);
    return {};
}

// Leaves the record's own address as it is; navigate() and page_load() are what change it.
void MemoryShell::address_changed(std::string_view label, const Url& url) {
    std::unique_lock lock(m_mutex);
    auto [handler, target] = handler_of(*this, m_windows, label, &WindowRecord::on_address);
    lock.unlock();
    if (handler && target) handler(*target, url);
}

void MemoryShell::load_failed(std::string_view label, const Url& url, shell::LoadFailure failure) {
    std::unique_lock lock(m_mutex);
    auto [handler, target] = handler_of(*this, m_windows, label, &WindowRecord::on_failed);
    lock.unlock();
    if (handler && target) handler(*target, url, failure);
}

// Uses the handler from the window's spec, whereas address_changed() and load_failed() use those
// set by watch_navigation().
void MemoryShell::web_process_ended(std::string_view label, shell::WebProcessEnd end, const Url& url) {
    std::unique_lock lock(m_mutex);
    auto [handler, target] = handler_of(*this, m_windows, label, &shell::WindowSpec::on_web_process_ended);
    lock.unlock();
    if (handler && target) handler(*target, end, url);
}

std::vector<std::string> MemoryShell::opened() const {
    std::lock_guard lock(m_mutex);
    return m_opened;
}

void MemoryShell::set_config_dirs(std::filesystem::path app_dir, std::filesystem::path user_dir) {
    std::lock_guard lock(m_mutex);
    m_app_dir = std::move(app_dir);
    m_user_dir = std::move(user_dir);
}

Result<std::filesystem::path> MemoryShell::app_config_dir() {
    std::lock_guard lock(m_mutex);
    if (failing(Request::AppConfigDir, {})) return fail("no configuration folder");
    // Without set_config_dirs() the answer is a path under "/nonexistent", which keeps tests away
    // from a real user's folder.
    return m_app_dir.value_or(std::filesystem::path("/nonexistent/karvo-test/app"));
}

Result<std::filesystem::path> MemoryShell::user_config_dir() {
    std::lock_guard lock(m_mutex);
    if (failing(Request::UserConfigDir, {})) return fail("no user configuration folder");
    return m_user_dir.value_or(std::filesystem::path("/nonexistent/karvo-test"));
}

void MemoryShell::spawn(shell::Task task) {
    std::lock_guard lock(m_mutex);
    m_tasks.push_back(std::move(task));
}

// Shares the queue with spawn(), so both kinds of task run in the order they were queued.
void MemoryShell::spawn_blocking(shell::Task task) { spawn(std::move(task)); }

void MemoryShell::sleep_for(std::chrono::milliseconds duration) {
    std::lock_guard lock(m_mutex);
    note("sleep " + std::to_string(duration.count()) + "ms");
    // Two sleeps of 250 ms log "sleep 250ms" twice and bring slept() to 500 ms, with no real
    // waiting.
    m_slept += duration;
}

void MemoryShell::refuse(Request kind, std::string label) {
    std::lock_guard lock(m_mutex);
    // Refusals add up and last as long as the shell; nothing removes an entry.
    m_failing.emplace(kind, std::move(label));
}

void MemoryShell::add_cookie(Cookie cookie) {
    std::lock_guard lock(m_mutex);
    // Stores directly, with no log line and without passing through a set_cookie() override.
    m_cookies.push_back(std::move(cookie));
}

std::size_t MemoryShell::run_tasks() {
    std::size_t ran = 0;
    while (true) {
        shell::Task task;
        {
            std::lock_guard lock(m_mutex);
            if (m_tasks.empty()) return ran;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        // Runs without the lock and after leaving the queue, so a task can queue more work, which
        // this loop then picks up. One task that spawns two others gives a result of 3; a task
        // that always queues itself again would keep the loop going forever.
        task();
        ++ran;
    }
}

std::size_t MemoryShell::pending_tasks() const {
    std::lock_guard lock(m_mutex);
    return m_tasks.size();
}

void MemoryShell::page_load(std::string_view label, shell::PageLoad event, const Url& url) {
    shell::PageLoadHandler handler;
    std::optional<shell::Window> target;
    {
        std::lock_guard lock(m_mutex);
        for (auto& [id, record] : m_windows) {
            if (record.spec.label != label) continue;
            // Set before the handler runs, so a handler that asks the window for its address gets
            // the new one. It is set even when there is no handler, and `navigations` is not
            // touched.
            record.url = url;
            handler = record.spec.on_page_load;
            target = shell::Window(*this, id, record.spec.label);
        }
    }
    if (handler && target) handler(*target, event, url);
}

shell::NavigationVerdict MemoryShell::navigation(std::string_view label, const shell::NavigationRequest& request) {
    std::unique_lock lock(m_mutex);
    auto [handler, target] = handler_of(*this, m_windows, label, &shell::WindowSpec::on_navigation);
    lock.unlock();
    if (!handler || !target) return shell::NavigationVerdict::Allow;
    const auto verdict = handler(*target, request);
    // Both conditions are needed: without a user action nothing is handed over, yet the caller
    // still receives HandToSystem.
    if (verdict == shell::NavigationVerdict::HandToSystem && request.user_initiated) {
        shell::hand_to_system(*this, request.address);
    }
    return verdict;
}

shell::NewWindowVerdict MemoryShell::new_window(std::string_view label, shell::NewWindowRequest request) {
    std::unique_lock lock(m_mutex);
    auto [handler, target] = handler_of(*this, m_windows, label, &shell::WindowSpec::on_new_window);
    lock.unlock();
    if (!handler || !target) return {};
    // Filled in on the by-value copy, so the handler sees the real window's id whatever the test
    // passed.
    request.opener = target->id();
    auto verdict = handler(*target, request);
    if (verdict.verdict == shell::NavigationVerdict::HandToSystem && request.user_initiated) {
        shell::hand_to_system(*this, request.address);
    }
    return verdict;
}

shell::PermissionDecision MemoryShell::permission(std::string_view label, shell::PermissionKind kind) {
    std::unique_lock lock(m_mutex);
    auto [handler, target] = handler_of(*this, m_windows, label, &shell::WindowSpec::on_permission);
    lock.unlock();
    // Without a handler the decision is left at Default, while download() below refuses.
    if (!handler || !target) return shell::PermissionDecision::Default;
    return handler(*target, kind);
}

shell::DownloadVerdict MemoryShell::download(std::string_view label, const shell::DownloadRequest& request) {
    std::unique_lock lock(m_mutex);
    auto [handler, target] = handler_of(*this, m_windows, label, &shell::WindowSpec::on_download);
    lock.unlock();
    if (!handler || !target) return shell::DownloadVerdict::Refuse;
    return handler(*target, request);
}

std::vector<std::string> MemoryShell::log() const {
    std::lock_guard lock(m_mutex);
    return m_log;
}

void MemoryShell::clear_log() {
    std::lock_guard lock(m_mutex);
    m_log.clear();
}

// Returns a snapshot: it does not follow later changes and stays usable after the window is
// closed.
std::optional<MemoryShell::WindowRecord> MemoryShell::record(std::string_view label) const {
    std::lock_guard lock(m_mutex);
    for (const auto& [id, record] : m_windows) {
        if (record.spec.label == label) return record;
    }
    return std::nullopt;
}

// Returns the whole store for checks, unfiltered; unlike the overload that takes an address, it
// neither logs nor can be refused.
std::vector<Cookie> MemoryShell::stored_cookies() const {
    std::lock_guard lock(m_mutex);
    return m_cookies;
}

std::size_t MemoryShell::window_count() const {
    std::lock_guard lock(m_mutex);
    // Closed windows are already erased, so this counts the open ones.
    return m_windows.size();
}

}  // namespace karvo::testing
