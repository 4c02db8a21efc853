/*
 * Works out the colour scheme from theme, portal and configuration, and the window size and zoom
 * from the text resolution. Unusable numbers fall back to a scale of 1.
 */
#include "view/appearance.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

namespace karvo::view {
namespace {

bool ends_with_ignoring_case(std::string_view text, std::string_view tail) {
    if (text.size() < tail.size()) return false;
    // Only the text's characters are lowered, so the tail must be given in lower case.
    return std::equal(tail.begin(), tail.end(), text.end() - static_cast<std::ptrdiff_t>(tail.size()),
                      [](char wanted, char seen) { return std::tolower(static_cast<unsigned char>(seen)) == wanted; });
}

}  // namespace

bool is_dark_theme(std::string_view theme_name) {
    return ends_with_ignoring_case(theme_name, ":dark") || ends_with_ignoring_case(theme_name, "-dark");
}

ColorScheme color_scheme(std::optional<std::uint32_t> portal_choice, std::string_view theme_name,
                         bool configured_dark) {
    // A dark theme name wins even over a portal choice of light.
    if (is_dark_theme(theme_name)) return ColorScheme::Dark;
    constexpr std::uint32_t prefer_dark = 1;
    constexpr std::uint32_t prefer_light = 2;
    // An empty choice equals neither value and falls through to the configured one.
    if (portal_choice == prefer_dark) return ColorScheme::Dark;
    if (portal_choice == prefer_light) return ColorScheme::Light;
    return configured_dark ? ColorScheme::Dark : ColorScheme::Light;
}

double text_scale(double resolution) {
    constexpr double normal = 96;
    // The negated comparison also catches NaN.
    if (!(resolution > 0) || !std::isfinite(resolution)) return 1;
    return resolution / normal;
}

TextScaledWindow grow_with_text(shell::LogicalSize base, double scale, shell::LogicalSize work_area) {
    if (!(scale > 0) || !std::isfinite(scale)) scale = 1;
    double zoom = scale;
    const double room_width = work_area.width - frame_allowance;
    const double room_height = work_area.height - frame_allowance;
    if (work_area.width > 0 && work_area.height > 0 && base.width > 0 && base.height > 0) {
        // The floor of 1 keeps the zoom positive when the frame allowance uses up the work area.
        zoom = std::min({zoom, std::max(room_width, 1.0) / base.width, std::max(room_height, 1.0) / base.height});
    }
    // With a base of 1000x500, scale 1.5 and room for 1200x900, zoom is 1.2: the window is
    // 1200x600 and the second value 0.8.
    return {{std::round(base.width * zoom), std::round(base.height * zoom)}, zoom / scale};
}

}  // namespace karvo::view
