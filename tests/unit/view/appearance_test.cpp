/*
 * Table-driven checks of how a window takes its looks from the desktop. One chain goes from the
 * portal's value, the theme's name and the configured preference to light or dark; another turns a
 * text resolution into a scale and that scale into a window size. The tests call the functions
 * directly with plain values, so no display is needed and no state passes between them. Growing a
 * window also yields a page zoom, for when the window could not grow as far as the text did.
 */
#include "view/appearance.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace karvo::view {
namespace {

// The rows fix the precedence: a dark theme name wins over everything, then a portal value of 1
// (dark) or 2 (light), then the configured preference. So portal 2 with "Adwaita:dark" stays Dark,
// while portal 3 falls through and is decided as if there were no portal.
TEST(ColorScheme, ThePortalDecidesUnlessTheThemeIsDark) {
    struct Case {
        std::optional<std::uint32_t> portal;
        const char* theme;
        bool configured_dark;
        ColorScheme expected;
    };
    constexpr auto Dark = ColorScheme::Dark;
    constexpr auto Light = ColorScheme::Light;
    const Case cases[] = {
        // no portal: as GTK alone would have it
        {std::nullopt, "Adwaita", false, Light},
        {std::nullopt, "Adwaita", true, Dark},
        {std::nullopt, "Adwaita:dark", false, Dark},
        // no preference, or a value the portal does not define: the same
        {0, "Adwaita", false, Light},
        {0, "Adwaita", true, Dark},
        {3, "Adwaita", false, Light},
        {0xffffffff, "Adwaita", true, Dark},
        // the desktop's choice goes before the application's own preference
        {1, "Adwaita", false, Dark},
        {2, "Adwaita", true, Light},
        // a dark theme stays dark
        {2, "Adwaita:dark", false, Dark},
        {2, "Adwaita-dark", false, Dark},
        {1, "HighContrast", false, Dark},
        {2, "HighContrastInverse", false, Light},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "portal " << (c.portal ? std::to_string(*c.portal) : "-") << ", theme "
                                          << c.theme << ", configured " << c.configured_dark);
        EXPECT_EQ(color_scheme(c.portal, c.theme, c.configured_dark), c.expected);
    }
}

// The word must be the last part of the name, in any letter case, with ':' or '-' right before it.
// "-dark" passes with nothing ahead of the separator, while a bare "dark" and "Adwaita-dark-ish"
// do not.
TEST(ColorScheme, DarkThemeNames) {
    for (const char* dark : {"Adwaita:dark", "Adwaita-dark", "Yaru-DARK", "X:Dark", "-dark"}) {
        EXPECT_TRUE(is_dark_theme(dark)) << dark;
    }
    for (const char* light : {"", "Adwaita", "dark", "Darkness", "Adwaita-dark-ish", "Adwaita:darker", "Adwaita:"}) {
        EXPECT_FALSE(is_dark_theme(light)) << light;
    }
}

// The scale is the resolution divided by 96, so 144 gives 1.5. Zero, negative, infinite and NaN
// resolutions fall back to 1.
TEST(TextScale, FromTheTextResolution) {
    const struct {
        double resolution;
        double expected;
    } cases[] = {
        {96, 1}, {144, 1.5}, {192, 2}, {72, 0.75}, {-1, 1}, {0, 1}, {std::numeric_limits<double>::quiet_NaN(), 1},
        {std::numeric_limits<double>::infinity(), 1},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(text_scale(c.resolution), c.expected) << c.resolution;
}

TEST(GrowWithText, TheWindowGrowsWithTheTextWithinTheWorkArea) {
    const shell::LogicalSize base{440, 600};
    const struct {
        const char* what;
        double scale;
        shell::LogicalSize work_area;
        shell::LogicalSize size;
        double page_zoom;
    } cases[] = {
        {"normal text", 1, {1920, 1080}, {440, 600}, 1},
        {"one and a half", 1.5, {1920, 1080}, {660, 900}, 1},
        {"twice: the height is bounded by the work area less the frame", 2, {1920, 1080}, {757, 1032},
         1032.0 / 600 / 2},
        {"twice on a large screen", 2, {3840, 2160}, {880, 1200}, 1},
        {"a narrow screen bounds the width", 2, {700, 2000}, {652, 889}, 652.0 / 440 / 2},
        {"smaller text", 0.8, {1920, 1080}, {352, 480}, 1},
        {"a screen smaller than the window at normal text", 1, {1024, 600}, {405, 552}, 552.0 / 600},
        {"no work area known", 2, {0, 0}, {880, 1200}, 1},
        {"a scale that is not a number", std::nan(""), {1920, 1080}, {440, 600}, 1},
        {"no scale", 0, {1920, 1080}, {440, 600}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto grown = grow_with_text(base, c.scale, c.work_area);
        EXPECT_DOUBLE_EQ(grown.size.width, c.size.width);
        EXPECT_DOUBLE_EQ(grown.size.height, c.size.height);
        EXPECT_DOUBLE_EQ(grown.page_zoom, c.page_zoom);
        // A zero work area means unknown and sets no bound; subtracting the allowance from it
        // would give a negative limit that no window meets.
        if (c.work_area.width > 0) {
            EXPECT_LE(grown.size.width, c.work_area.width - frame_allowance);
            EXPECT_LE(grown.size.height, c.work_area.height - frame_allowance);
        }
    }
}

}  // namespace
}  // namespace karvo::view
