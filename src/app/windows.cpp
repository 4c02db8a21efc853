/*
 * Builds, places, reveals and closes the sign-in and main windows, each looked up by its label so
 * that a repeated request acts on the window already there. The main window is either built
 * straight on its address or prepared without a page and given one later; `main_prepared` in the
 * shared Desktop tells an existing window's two states apart. Both ways share one placement step
 * and end in the same start step, which attaches the listeners and schedules the reveal. Saved and
 * tracked bounds live in the Desktop, each under its own mutex.
 */
#include "app/windows.hpp"

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>

#include "app/offline.hpp"
#include "app/policy.hpp"
#include "app/settings.hpp"
#include "base/trace.hpp"
#include "build_config.hpp"

namespace karvo::app {
namespace {

constexpr double sign_in_width = 440;
constexpr double sign_in_height = 600;
constexpr double main_default_width = 1440;
constexpr double main_default_height = 900;
constexpr double main_min_width = 960;
constexpr double largest_window = 16384;  // logical pixels
constexpr double main_min_height = 600;

std::shared_ptr<Desktop> desktop_of(shell::Shell& shell) { return shell.state<Desktop>(); }

}  // namespace

std::string bridge_script(std::string_view server, std::string_view platform, std::string_view version) {
    // nlohmann::json keeps object members sorted, so the info object reads {"platform":…,"version":…}.
    const nlohmann::json info = {{"platform", platform}, {"version", version}};
    // Both checks run before anything is defined, so a page of another origin or one inside a
    // frame never gets the object.
    std::string script = "(function(){if(location.origin!==";
    // dump() quotes and escapes the address into a script string literal. The comparison is exact,
    // so `server` has to be spelled as location.origin is, without a path or a final slash.
    script += nlohmann::json(server).dump();
    script += "||window.top!==window)return;var info=Object.freeze(";
    script += info.dump();
    script += ");Object.defineProperty(window,'quillonDesktop',{value:Object.freeze({info:function(){"
              "return Promise.resolve(info);}})});})();";
    return script;
}

// The result points into `screens`, so it is good only while that vector lives unchanged.
const shell::Screen* screen_at(double x, double y, const std::vector<shell::Screen>& screens) {
    for (const auto& screen : screens) {
        const double s = screen.scale_factor;
        const double left = screen.position.x / s;
        const double top = screen.position.y / s;
        const double width = screen.size.width / s;
        const double height = screen.size.height / s;
        // For a 3840x2160 screen at the origin with scale 2, the logical size is 1920x1080: x is
        // accepted from -50 to below 1820, y from -50 to below 980.
        if (x >= left - 50 && y >= top - 50 && x < left + width - 100 && y < top + height - 100) return &screen;
    }
    return nullptr;
}

bool position_on_screens(double x, double y, const std::vector<shell::Screen>& screens) {
    return screen_at(x, y, screens) != nullptr;
}

shell::LogicalSize fit_to_screen(shell::LogicalSize wanted, const shell::Screen& screen, shell::LogicalSize minimum) {
    // A work area with a zero side counts as unknown, and the whole screen is used instead.
    const bool work_known = screen.work_size.width > 0 && screen.work_size.height > 0;
    const auto& room = work_known ? screen.work_size : screen.size;
    const double s = screen.scale_factor;
    const auto fit = [](double wanted, double room, double minimum) {
        // The room also caps the minimum, so a small screen wins over it. With a minimum of 960, a
        // wanted 1440 in a room of 1280 gives 1280, a wanted 500 gives 960, and in a room of 800
        // both give 800.
        return std::max(std::min(wanted, room), std::min(minimum, room));
    };
    return {fit(wanted.width, room.width / s, minimum.width), fit(wanted.height, room.height / s, minimum.height)};
}

Status open_sign_in_window(shell::Shell& shell) {
    if (const auto existing = shell.window(sign_in_label)) {
        (void)existing->unminimize();
        if (auto shown = existing->show(); !shown) return shown;
        return existing->focus();
    }

    auto desktop = desktop_of(shell);
    // A new sign-in window starts with the flag down; the early return above leaves it as it is
    // for a window already open.
    desktop->web_sign_in.exchange(false);
    shell::WindowBuilder builder(std::string(sign_in_label), shell::BuiltinPage{"login.html"});
    builder = apply_window_policy(std::move(builder), shell, WindowKind::SignIn);
    builder.title("Sign in to " + std::string(build::product_name))
        .inner_size(sign_in_width, sign_in_height)
        .center()
        .resizable(false)
        .maximizable(false)
        .visible(false)
        .command_bridge();
    auto built = std::move(builder).build(shell);
    if (!built) return fail(built.error());
    (void)built->listen(&forget_address_when_destroyed);
    return {};
}

namespace {

// The main window, hidden, with its saved placement; the page it opens with is the caller's.
Result<shell::Window> build_main_window(shell::Shell& shell, shell::FirstPage first_page) {
    auto desktop = desktop_of(shell);
    std::optional<WindowBounds> saved;
    {
        // Copied under the lock, so the mutex is not held while the window is built.
        std::lock_guard lock(desktop->saved_bounds_mutex);
        saved = desktop->saved_bounds;
    }

    shell::WindowBuilder builder(std::string(main_label), std::move(first_page));
    builder = apply_window_policy(std::move(builder), shell, WindowKind::Main);
    builder.title(std::string(build::product_name))
        .initialization_script(bridge_script(desktop->server, platform_name, build::version), {desktop->server})
        .min_inner_size(main_min_width, main_min_height)
        .visible(false);

    if (!saved) {
        builder.inner_size(main_default_width, main_default_height).center();
    } else {
        // The saved size is kept within the screen the window opens on: the one its saved corner
        // is on, else the first (it is then centred). With no screen known, within what a window
        // system can make at all.
        const auto screens = shell.screens();
        const shell::Screen* placed_on = nullptr;
        if (screens && saved->x && saved->y) placed_on = screen_at(*saved->x, *saved->y, *screens);
        const shell::Screen* opens_on = placed_on                      ? placed_on
                                        : screens && !screens->empty() ? &screens->front()
                                                                       : nullptr;
        // This cap comes first and needs no screen: a saved width of 50000 becomes 16384 here, and
        // 1920 below if that is all the screen has.
        shell::LogicalSize size{std::min(saved->width, largest_window), std::min(saved->height, largest_window)};
        if (opens_on) size = fit_to_screen(size, *opens_on, {main_min_width, main_min_height});
        // The fitted size goes back into `saved` because that becomes `main_bounds` below;
        // otherwise the tracked size would differ from the one the window was given.
        saved->width = size.width;
        saved->height = size.height;
        builder.inner_size(size.width, size.height).maximized(saved->maximized);
        if (placed_on) {
            builder.position(*saved->x, *saved->y);
        } else {
            builder.center();
        }
    }

    auto built = std::move(builder).build(shell);
    if (!built) return fail(built.error());
    // Seeded only after a successful build. Tracking skips a maximized window, so for one that
    // opens maximized these bounds are what keeps its normal size. Without a saved placement they
    // are empty until the first tracking.
    std::lock_guard lock(desktop->main_bounds_mutex);
    desktop->main_bounds = saved;
    // `main_bounds` describes the unmaximized placement; saving adds the current maximized state
    // on its own.
    if (desktop->main_bounds) desktop->main_bounds->maximized = false;
    return built;
}

// From its first page on, the main window is followed, keeps its placement and shows.
void start_main_window(shell::Shell& shell, const shell::Window& main) {
    (void)watch_main_navigation(shell, main);
    (void)main.listen(&main_window_event);
    reveal_main_window(shell, main);
}

}  // namespace

// Fails with LabelTaken when a main window exists, whether prepared or in use.
Status prepare_main_window(shell::Shell& shell) {
    if (shell.window(main_label)) return fail(Error::Code::LabelTaken, "the main window is open");
    auto built = build_main_window(shell, shell::NoPage{});
    if (!built) return fail(built.error());
    // Raised only once the window exists, since opening and discarding both take the flag as proof
    // of a window waiting for its page.
    desktop_of(shell)->main_prepared.exchange(true);
    trace::mark("main-prepared");
    return {};
}

Status open_main_window(shell::Shell& shell, std::string_view path) {
    auto desktop = desktop_of(shell);
    // The path is appended as it is, so it brings its own leading slash. Parsing comes before any
    // window is touched: a bad address changes nothing.
    const auto address = Url::parse(desktop->server + std::string(path));
    if (!address) return fail(Error::Code::InvalidAddress, "invalid address: " + desktop->server + std::string(path));

    if (const auto existing = shell.window(main_label)) {
        if (desktop->main_prepared.load()) {
            // A window that cannot take its first page stays prepared, and is discarded unseen.
            if (auto navigated = existing->navigate(*address); !navigated) return navigated;
            // From here on discard_prepared_main_window leaves the window alone.
            desktop->main_prepared.exchange(false);
            start_main_window(shell, *existing);
            return {};
        }
        // A window in use already has its listeners, so it is only navigated and focused; starting
        // it again would attach them a second time.
        if (auto navigated = existing->navigate(*address); !navigated) return navigated;
        return existing->focus();
    }

    auto built = build_main_window(shell, *address);
    if (!built) return fail(built.error());
    start_main_window(shell, *built);
    return {};
}

Status discard_prepared_main_window(shell::Shell& shell) {
    // Testing and clearing in one step lets only one of several callers close the window. With
    // nothing prepared this is a success, as it is when the window has gone already.
    if (!desktop_of(shell)->main_prepared.exchange(false)) return {};
    const auto main = shell.window(main_label);
    return main ? main->close() : Status{};
}

Status switch_to_main_window(shell::Shell& shell, std::string_view path) {
    // On failure the sign-in window stays open, so the user still has a window to work with.
    if (auto opened = open_main_window(shell, path); !opened) return opened;
    trace::mark("main-window");
    if (const auto sign_in = shell.window(sign_in_label)) return sign_in->close();
    return {};
}

void reveal_main_window(shell::Shell& shell, shell::Window main) {
    // The wait runs in a spawned task, so the caller returns at once. The delay is read now and
    // the window handle copied, but the shell is held by reference and has to outlive the task.
    shell.spawn([&shell, main, delay = desktop_of(shell)->main_reveal_delay] {
        shell.sleep_for(delay);
        const auto visible = main.is_visible();
        // Shown only when the window reports that it is hidden; if its visibility cannot be read,
        // nothing happens.
        if (visible && !*visible) (void)main.show();
    });
}

}  // namespace karvo::app
