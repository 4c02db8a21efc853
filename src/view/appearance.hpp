#pragma once

// The desktop's look as the program follows it: light or dark, and how large its text is.

#include <cstdint>
#include <optional>
#include <string_view>

#include "shell/shell.hpp"

namespace karvo::view {

enum class ColorScheme { Light, Dark };

// Light or dark, from what the desktop says:
// - `portal_choice`, the settings portal's "color-scheme" (0 no preference, 1 prefer dark, 2 prefer
//   light; nothing when there is no portal or it did not answer),
// - `theme_name`, the GTK theme ("Adwaita:dark" as GTK_THEME writes it, or a theme name such as
//   "Adwaita-dark"): a dark theme is dark whatever the portal says,
// - `configured_dark`, the application's own dark preference as GTK read it (settings.ini): what
//   holds when the portal states no choice.
// A value the portal does not define counts as no preference.
ColorScheme color_scheme(std::optional<std::uint32_t> portal_choice, std::string_view theme_name,
                         bool configured_dark);

// True for the names of dark themes: a variant ":dark" (GTK_THEME) or a name ending in "-dark"
// ("Adwaita-dark", "Yaru-dark"), in any case.
bool is_dark_theme(std::string_view theme_name);

// How much larger than normal the desktop draws its text, from GDK's text resolution in dots per
// inch (96 is normal; zero, negative or not a number: normal).
double text_scale(double resolution);

// A fixed-size window whose page the engine draws larger with the desktop's text: its content size
// and the zoom the page gets on top of the engine's own enlargement.
struct TextScaledWindow {
    shell::LogicalSize size;
    double page_zoom = 1;
};

// The engine draws pages larger by the text scale; the window grows by as much, so that its page
// shows as it does at normal text, but stays within `work_area` (the screen less its panels; the
// window's frame needs room too). Where it cannot grow enough, the page is zoomed out by what is
// missing: drawn a little less large, but whole rather than cut off. No work area known (zero): the
// text scale alone decides.
TextScaledWindow grow_with_text(shell::LogicalSize base, double scale, shell::LogicalSize work_area);

// Room the window manager's frame (title bar and borders) takes around a window's content.
inline constexpr double frame_allowance = 48;

}  // namespace karvo::view
