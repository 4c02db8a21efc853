#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/desktop.hpp"
#include "shell/shell.hpp"

namespace karvo::app {

// Reads the main window's saved placement. The fallback file is read only when the settings file
// itself cannot be read; a settings file that is read but invalid gives nothing.
std::optional<WindowBounds> load_window_settings(const std::filesystem::path& settings_path,
                                                 const std::optional<std::filesystem::path>& fallback_path);

// The settings file's text for these bounds: two-space indentation, the members in the order
// bounds{x, y, width, height, maximized} ("x" and "y" only when known), numbers in their shortest
// round-trip form with ".0" on whole numbers, no final line break.
std::string settings_text(const WindowBounds& bounds);

// Records the main window's placement in `main_bounds` (logical pixels) unless it is maximized
// or minimized, or its placement cannot be read.
void track_main_bounds(shell::Shell& shell, const shell::Window& main);

// Tracks once more, then copies `main_bounds` with the current maximized state into
// `saved_bounds` and writes it to the settings file, replacing the old file only once the new
// one is complete on disk. Failures are silent.
void save_window_settings(shell::Shell& shell, const shell::Window& main);

// The main window's listener: moves and resizes are tracked, a close request saves.
void main_window_event(const shell::Window& main, shell::WindowEvent event);

}  // namespace karvo::app
