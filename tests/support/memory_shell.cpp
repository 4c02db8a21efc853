#include "support/memory_shell.hpp"

#include <type_traits>

#include "shell/hand_off.hpp"

namespace karvo::testing {
namespace {

std::string describe(const shell::FirstPage& page) {
    if (const auto* builtin = std::get_if<shell::BuiltinPage>(&page)) return "builtin:" + builtin->file;
    return std::get<Url>(page).str();
}

Error refused(const char* verb) { return Error::failed(std::string("refused by the test: ") + verb); }

}  // namespace

template <class Handler, class Owner>
static std::pair<Handler, std::optional<shell::Window>> handler_of(
    MemoryShell& shell, std::map<shell::WindowId, MemoryShell::WindowRecord>& windows, std::string_view label,
    Handler Owner::*member) {
    for (auto& [id, record] : windows) {
        if (record.spec.label != label) continue;
        if constexpr (std::is_same_v<Owner, shell::WindowSpec>) {
            return {record.spec.*member, shell::Window(shell, id, record.spec.label)};
        } else {
            return {record.*member, shell::Window(shell, id, record.spec.label)};
        }
    }
    return {Handler{}, std::nullopt};
}

MemoryShell::MemoryShell() : m_screens{{{0, 0}, {1920, 1080}, 1.0, {}, {}}} {}

void MemoryShell::note(std::string entry) { m_log.push_back(std::move(entry)); }

bool MemoryShell::failing(Request kind, const std::string& label) const {
    return m_failing.contains({kind, std::string()}) || m_failing.contains({kind, label});
}

MemoryShell::WindowRecord* MemoryShell::find(shell::WindowId id) {
    const auto found = m_windows.find(id);
    return found == m_windows.end() ? nullptr : &found->second;
}

template <class F>
auto MemoryShell::with_window(shell::WindowId id, Request kind, const char* verb, F&& action, const std::string& detail)
    -> decltype(action(std::declval<WindowRecord&>())) {
    std::lock_guard lock(m_mutex);
    WindowRecord* window = find(id);
    if (window == nullptr) {
        note(std::string(verb) + " <closed>" + detail);
        return fail(Error::Code::WindowNotFound, "no such window");
    }
    note(std::string(verb) + " " + window->spec.label + detail);
    if (failing(kind, window->spec.label)) return fail(refused(verb));
    return action(*window);
}

Result<shell::Window> MemoryShell::build_window(shell::WindowSpec spec) {
    std::lock_guard lock(m_mutex);
    note("build " + spec.label + " " + describe(spec.first_page));
    if (failing(Request::Build, spec.label)) return fail(refused("build"));
    for (const auto& [id, existing] : m_windows) {
        if (existing.spec.label == spec.label) return fail(Error::Code::LabelTaken, "label taken: " + spec.label);
    }
    WindowRecord record;
    record.id = m_next_id++;
    record.visible = spec.visible;
    if (spec.inner_size) {
        record.size = {static_cast<int>(spec.inner_size->width), static_cast<int>(spec.inner_size->height)};
    }
    if (spec.position) record.position = {static_cast<int>(spec.position->x), static_cast<int>(spec.position->y)};
    record.maximized = spec.maximized;
    if (const auto* address = std::get_if<Url>(&spec.first_page)) record.url = *address;
    record.spec = std::move(spec);
    const std::string label = record.spec.label;
    const shell::WindowId id = record.id;
    m_windows.emplace(id, std::move(record));
    return shell::Window(*this, id, label);
}

std::optional<shell::Window> MemoryShell::window(std::string_view label) {
    std::lock_guard lock(m_mutex);
    if (failing(Request::Lookup, std::string(label))) return std::nullopt;
    for (const auto& [id, record] : m_windows) {
        if (record.spec.label == label) return shell::Window(*this, id, record.spec.label);
    }
    return std::nullopt;
}

Status MemoryShell::unminimize(shell::WindowId id) {
    return with_window(id, Request::Unminimize, "unminimize", [](WindowRecord& w) -> Status {
        w.minimized = false;
        return {};
    });
}

Status MemoryShell::show(shell::WindowId id) {
    return with_window(id, Request::Show, "show", [](WindowRecord& w) -> Status {
        w.visible = true;
        return {};
    });
}

Status MemoryShell::focus(shell::WindowId id) {
    return with_window(id, Request::Focus, "focus", [](WindowRecord& w) -> Status {
        w.focused = true;
        return {};
    });
}

Status MemoryShell::close(shell::WindowId id) {
    return with_window(id, Request::Close, "close", [this, id](WindowRecord&) -> Status {
        m_windows.erase(id);
        return {};
    });
}

Result<bool> MemoryShell::is_visible(shell::WindowId id) {
    return with_window(id, Request::IsVisible, "is_visible", [](WindowRecord& w) -> Result<bool> { return w.visible; });
}

Status MemoryShell::navigate(shell::WindowId id, const Url& url) {
    return with_window(
        id, Request::Navigate, "navigate",
        [&](WindowRecord& w) -> Status {
            w.url = url;
            w.navigations.push_back(url);
            return {};
        },
        " " + url.str());
}

Status MemoryShell::reload(shell::WindowId id) {
    return with_window(id, Request::Reload, "reload", [](WindowRecord& w) -> Status {
        ++w.reloads;
        return {};
    });
}

Result<Url> MemoryShell::url(shell::WindowId id) {
    return with_window(id, Request::Url, "url", [](WindowRecord& w) -> Result<Url> {
        if (!w.url) return fail("no address yet");
        return *w.url;
    });
}

Result<bool> MemoryShell::is_maximized(shell::WindowId id) {
    return with_window(id, Request::IsMaximized, "is_maximized",
                       [](WindowRecord& w) -> Result<bool> { return w.maximized; });
}

Result<bool> MemoryShell::is_minimized(shell::WindowId id) {
    return with_window(id, Request::IsMinimized, "is_minimized",
                       [](WindowRecord& w) -> Result<bool> { return w.minimized; });
}

Result<bool> MemoryShell::is_fullscreen(shell::WindowId id) {
    return with_window(id, Request::IsFullscreen, "is_fullscreen",
                       [](WindowRecord& w) -> Result<bool> { return w.fullscreen; });
}

Result<double> MemoryShell::scale_factor(shell::WindowId id) {
    return with_window(id, Request::ScaleFactor, "scale_factor",
                       [](WindowRecord& w) -> Result<double> { return w.scale_factor; });
}

Result<shell::PhysicalPosition> MemoryShell::outer_position(shell::WindowId id) {
    return with_window(id, Request::OuterPosition, "outer_position",
                       [](WindowRecord& w) -> Result<shell::PhysicalPosition> { return w.position; });
}

Result<shell::PhysicalSize> MemoryShell::inner_size(shell::WindowId id) {
    return with_window(id, Request::InnerSize, "inner_size",
                       [](WindowRecord& w) -> Result<shell::PhysicalSize> { return w.size; });
}

Status MemoryShell::listen(shell::WindowId id, shell::WindowEventHandler handler) {
    std::lock_guard lock(m_mutex);
    WindowRecord* window = find(id);
    if (window == nullptr) return fail(Error::Code::WindowNotFound, "no such window");
    if (failing(Request::Listen, window->spec.label)) return fail(refused("listen"));
    window->on_event = std::move(handler);
    return {};
}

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
    lock.unlock();
    if (!handler || !target) return false;
    handler(*target, event);
    return true;
}

Status MemoryShell::set_cookie(shell::WindowId id, const Cookie& cookie) {
    return with_window(id, Request::SetCookie, "set_cookie", [&](WindowRecord&) -> Status {
        m_cookies.push_back(cookie);
        return {};
    });
}

Result<std::vector<Cookie>> MemoryShell::cookies(shell::WindowId id, const Url& url) {
    return with_window(id, Request::Cookies, "cookies", [&](WindowRecord&) -> Result<std::vector<Cookie>> {
        std::vector<Cookie> matching;
        for (const auto& cookie : m_cookies) {
            if (cookie.domain == url.host() && url.path().starts_with(cookie.path)) matching.push_back(cookie);
        }
        return matching;
    });
}

Result<std::vector<shell::Screen>> MemoryShell::screens() {
    std::lock_guard lock(m_mutex);
    note("screens");
    if (failing(Request::Screens, {})) return fail(refused("screens"));
    return m_screens;
}

Status MemoryShell::open_uri(const std::string& address) {
    std::lock_guard lock(m_mutex);
    note("open " + address);
    if (failing(Request::OpenUri, {})) return fail(refused("open"));
    m_opened.push_back(address);
    return {};
}

Status MemoryShell::watch_navigation(shell::WindowId id, shell::AddressHandler on_address,
                                     shell::LoadFailedHandler on_failed) {
    return with_window(id, Request::WatchNavigation, "watch", [&](WindowRecord& w) -> Status {
        w.on_address = std::move(on_address);
        w.on_failed = std::move(on_failed);
        return {};
    });
}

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

void MemoryShell::spawn_blocking(shell::Task task) { spawn(std::move(task)); }

void MemoryShell::sleep_for(std::chrono::milliseconds duration) {
    std::lock_guard lock(m_mutex);
    note("sleep " + std::to_string(duration.count()) + "ms");
    m_slept += duration;
}

void MemoryShell::refuse(Request kind, std::string label) {
    std::lock_guard lock(m_mutex);
    m_failing.emplace(kind, std::move(label));
}

void MemoryShell::add_cookie(Cookie cookie) {
    std::lock_guard lock(m_mutex);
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

std::optional<MemoryShell::WindowRecord> MemoryShell::record(std::string_view label) const {
    std::lock_guard lock(m_mutex);
    for (const auto& [id, record] : m_windows) {
        if (record.spec.label == label) return record;
    }
    return std::nullopt;
}

std::vector<Cookie> MemoryShell::stored_cookies() const {
    std::lock_guard lock(m_mutex);
    return m_cookies;
}

std::size_t MemoryShell::window_count() const {
    std::lock_guard lock(m_mutex);
    return m_windows.size();
}

}  // namespace karvo::testing
