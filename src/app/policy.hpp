#pragma once

#include <string_view>

#include "app/desktop.hpp"
#include "shell/shell.hpp"

namespace karvo::app {

enum class WindowKind { SignIn, Main, Popup };

// Gives a window under construction the handlers every window of the program carries.
shell::WindowBuilder apply_window_policy(shell::WindowBuilder builder, shell::Shell& shell, WindowKind kind);

// Keeps the window's latest address, replacing an earlier one.
void record_address(Desktop& desktop, std::string_view label, const Url& address);

}  // namespace karvo::app
