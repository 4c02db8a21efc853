#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop.hpp"
#include "shell/shell.hpp"

namespace karvo::app {

inline constexpr std::string_view sign_in_label = "login";
inline constexpr std::string_view main_label = "main";

// The platform the program reports to the hosted application: the one it was built for.
#ifdef _WIN32
inline constexpr std::string_view platform_name = "win32";
#else
inline constexpr std::string_view platform_name = "linux";
#endif

Status open_sign_in_window(shell::Shell& shell);
// Builds the main window hidden and with no page while the saved sign-in is checked;
// `open_main_window` then gives it its first page, or `discard_prepared_main_window` closes it
// unseen.
Status prepare_main_window(shell::Shell& shell);
Status open_main_window(shell::Shell& shell, std::string_view path);
Status discard_prepared_main_window(shell::Shell& shell);
// Opens (or navigates) the main window first and only then closes the sign-in window, so the
// program never passes through a moment without windows.
Status switch_to_main_window(shell::Shell& shell, std::string_view path);
// Shows the main window after the desktop's `main_reveal_delay` even when its first page never
// finishes loading.
void reveal_main_window(shell::Shell& shell, shell::Window main);

// The script that gives top-level pages of the service the read-only `quillonDesktop` object.
std::string bridge_script(std::string_view server, std::string_view platform, std::string_view version);

// Whether a saved outer top-left corner (logical pixels) lies well enough on one of the screens
// to be used again: at most 50 pixels beyond the left or top edge and at least 100 pixels short
// of the right or bottom edge of the first screen that accepts it.
bool position_on_screens(double x, double y, const std::vector<shell::Screen>& screens);
// That screen, or none.
const shell::Screen* screen_at(double x, double y, const std::vector<shell::Screen>& screens);

// A saved content size (logical pixels) as far as it fits into the screen's work area; at least
// `minimum` where the work area has room for it.
shell::LogicalSize fit_to_screen(shell::LogicalSize wanted, const shell::Screen& screen, shell::LogicalSize minimum);

}  // namespace karvo::app
