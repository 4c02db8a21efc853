#include "app/settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "app/policy.hpp"
#include "base/folders.hpp"

namespace karvo::app {
namespace {

// The program writes a hundred bytes or so; anything much larger is not its settings file (nor is
// an endless one, a link to /dev/zero say), and is taken for no file.
constexpr std::size_t max_settings_bytes = 64 * 1024;

std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes(max_settings_bytes + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (in.bad()) return std::nullopt;
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > max_settings_bytes) return std::nullopt;
    return bytes;
}

std::optional<double> finite_number(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number()) return std::nullopt;
    const double value = found->get<double>();
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

// The shortest text that reads back as the same double; whole numbers end in ".0". The JSON
// library's writer cannot do this: it prints 100000 as "100000.0" and 0.0001 as "0.0001" where the
// shortest forms are "1e+05" and "1e-04", and it has no hook for number text, so the file is
// written here by hand (the library still reads it).
std::string number_text(double value) {
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (error != std::errc()) return "null";
    std::string text(buffer, end);
    if (text.find_first_of(".e") == std::string::npos && text.find("inf") == std::string::npos &&
        text.find("nan") == std::string::npos) {
        text += ".0";
    }
    return text;
}

// Writes the whole text to the file (created or truncated) and makes it durable.
bool write_durably(const std::filesystem::path& path, std::string_view text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = true;
    while (ok && !text.empty()) {
        const auto written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) ok = false;
        else text.remove_prefix(static_cast<std::size_t>(written));
    }
    if (ok && ::fsync(fd) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    return ok;
}

// Makes a rename in the folder durable, where the system allows it.
void sync_folder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

}  // namespace

std::optional<WindowBounds> load_window_settings(const std::filesystem::path& settings_path,
                                                 const std::optional<std::filesystem::path>& fallback_path) {
    auto bytes = read_file(settings_path);
    if (!bytes && fallback_path) bytes = read_file(*fallback_path);
    if (!bytes) return std::nullopt;

    const auto document = nlohmann::json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded() || !document.is_object()) return std::nullopt;
    const auto bounds = document.find("bounds");
    if (bounds == document.end() || !bounds->is_object()) return std::nullopt;

    const auto width = finite_number(*bounds, "width");
    const auto height = finite_number(*bounds, "height");
    if (!width || !height || *width < 400 || *height < 300) return std::nullopt;

    WindowBounds result;
    result.width = *width;
    result.height = *height;
    result.x = finite_number(*bounds, "x");
    result.y = finite_number(*bounds, "y");
    const auto maximized = bounds->find("maximized");
    result.maximized = maximized != bounds->end() && maximized->is_boolean() && maximized->get<bool>();
    return result;
}

std::string settings_text(const WindowBounds& bounds) {
    std::string text = "{\n  \"bounds\": {\n";
    const auto member = [&](const char* name, const std::string& value, bool last = false) {
        text += "    \"";
        text += name;
        text += "\": ";
        text += value;
        text += last ? "\n" : ",\n";
    };
    if (bounds.x) member("x", number_text(*bounds.x));
    if (bounds.y) member("y", number_text(*bounds.y));
    member("width", number_text(bounds.width));
    member("height", number_text(bounds.height));
    member("maximized", bounds.maximized ? "true" : "false", true);
    text += "  }\n}";
    return text;
}

void track_main_bounds(shell::Shell& shell, const shell::Window& main) {
    const auto desktop = shell.state<Desktop>();
    if (!desktop) return;
    if (const auto maximized = main.is_maximized(); maximized && *maximized) return;
    if (const auto minimized = main.is_minimized(); minimized && *minimized) return;
    if (const auto fullscreen = main.is_fullscreen(); fullscreen && *fullscreen) return;
    const auto scale = main.scale_factor();
    if (!scale) return;
    const auto position = main.outer_position();
    if (!position) return;
    const auto size = main.inner_size();
    if (!size) return;
    const double s = *scale;
    if (!std::isnormal(s) || s <= 0) return;

    WindowBounds bounds;
    bounds.x = position->x / s;
    bounds.y = position->y / s;
    bounds.width = size->width / s;
    bounds.height = size->height / s;
    bounds.maximized = false;
    std::lock_guard lock(desktop->main_bounds_mutex);
    desktop->main_bounds = bounds;
}

void save_window_settings(shell::Shell& shell, const shell::Window& main) {
    const auto desktop = shell.state<Desktop>();
    if (!desktop) return;
    track_main_bounds(shell, main);
    std::optional<WindowBounds> bounds;
    {
        std::lock_guard lock(desktop->main_bounds_mutex);
        bounds = desktop->main_bounds;
    }
    if (!bounds) return;
    const auto maximized = main.is_maximized();
    bounds->maximized = maximized && *maximized;

    std::lock_guard lock(desktop->saved_bounds_mutex);
    desktop->saved_bounds = bounds;
    const auto& path = desktop->settings_path;
    const auto folder = path.parent_path();
    // The folder is the program's own: private, also when it was made otherwise before.
    if (!folder.empty() && !make_private_dir(folder)) return;
    auto temporary = path;
    temporary.replace_extension("json.tmp");
    if (!write_durably(temporary, settings_text(*bounds))) return;
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error) return;
    if (!folder.empty()) sync_folder(folder);
}

void main_window_event(const shell::Window& main, shell::WindowEvent event) {
    switch (event) {
        case shell::WindowEvent::Resized:
        case shell::WindowEvent::Moved: track_main_bounds(main.shell(), main); break;
        case shell::WindowEvent::CloseRequested: save_window_settings(main.shell(), main); break;
        case shell::WindowEvent::Destroyed: forget_address_when_destroyed(main, event); break;
    }
}

}  // namespace karvo::app
