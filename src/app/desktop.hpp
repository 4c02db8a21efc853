#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "api/client.hpp"
#include "base/url.hpp"

namespace karvo::app {

// How long a main window whose first page has not finished loading stays hidden before it shows
// anyway, so that a stalled service never leaves the user without a window.
inline constexpr std::chrono::milliseconds default_main_reveal_delay{8'000};

// One placement of a window, in logical pixels: the outer frame's top-left corner (when known)
// and the content size.
struct WindowBounds {
    std::optional<double> x;
    std::optional<double> y;
    double width = 0;
    double height = 0;
    bool maximized = false;

    friend bool operator==(const WindowBounds&, const WindowBounds&) = default;
};

// The state shared by the UI thread, the sign-in commands and the background tasks, created once
// at start-up and kept by the shell for the life of the process. `server`, `api` and
// `main_reveal_delay` never change once the state is shared. Each mutex guards the field below it
// only; no code path holds two of them at once, and none is held across a window request.
struct Desktop {
    std::string server;  // the service address, an https origin without a trailing "/"
    api::ApiClient api;
    std::chrono::milliseconds main_reveal_delay = default_main_reveal_delay;

    std::mutex saved_bounds_mutex;
    std::optional<WindowBounds> saved_bounds;  // as read from the settings file or last saved

    std::filesystem::path settings_path;

    std::mutex main_bounds_mutex;
    std::optional<WindowBounds> main_bounds;  // the main window's last normal placement

    std::mutex window_addresses_mutex;
    std::map<std::string, Url> window_addresses;  // window label -> latest address

    std::atomic<std::uint32_t> popup_counter{1};
    std::atomic<bool> web_sign_in{false};
    std::atomic<bool> session_check_pending{true};
    // The main window is built but has had no page yet (`prepare_main_window`).
    std::atomic<bool> main_prepared{false};
    // The main window was last asked to show the bar naming another site (UI thread only).
    bool main_site_bar = false;

    Desktop(std::string server_, api::ApiClient api_, std::optional<WindowBounds> saved, std::filesystem::path settings)
        : server(std::move(server_)),
          api(std::move(api_)),
          saved_bounds(std::move(saved)),
          settings_path(std::move(settings)) {}
};

}  // namespace karvo::app
