#pragma once

#include <filesystem>
#include <optional>

#include "app/desktop.hpp"

namespace karvo::app {

// Reads the main window's saved placement. The fallback file is read only when the settings file
// itself cannot be read; a settings file that is read but invalid gives nothing.
std::optional<WindowBounds> load_window_settings(const std::filesystem::path& settings_path,
                                                 const std::optional<std::filesystem::path>& fallback_path);

}  // namespace karvo::app
