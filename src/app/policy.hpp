#pragma once

#include <optional>
#include <string_view>

#include "app/desktop.hpp"
#include "shell/shell.hpp"

namespace karvo::app {

enum class WindowKind { SignIn, Main, Popup };

// Gives a window under construction the handlers every window of the program carries: which
// navigations stay in it, what becomes of requests for new windows, which web permissions are
// granted, and the page-load handler that keeps its latest address. Handlers set before are replaced.
shell::WindowBuilder apply_window_policy(shell::WindowBuilder builder, shell::Shell& shell, WindowKind kind);

// Whether a top-level navigation of a window of this kind stays in it. A refused web or mail
// address that the user asked for is handed to the system.
bool allow_navigation(shell::Shell& shell, WindowKind kind, const shell::NavigationRequest& request);
// A page asked for a new window: a pop-up window for the service's own pages opened from the main
// window or a pop-up, the system for everything else it can open that the user asked for,
// otherwise nothing.
std::optional<shell::Window> handle_new_window(shell::Shell& shell, WindowKind kind,
                                               const shell::NewWindowRequest& request);
// Whether a file a page of the window offers is saved: in the main window and pop-ups, when the
// user asked for it, from the service (its own blob: content included) or as data: content made
// by a service page of the window.
bool allow_download(shell::Shell& shell, WindowKind kind, std::string_view label,
                    const shell::DownloadRequest& request);
// Notifications and clipboard reading, for a window whose latest address is on the service; nothing else.
shell::PermissionDecision decide_permission(Desktop& desktop, std::string_view label, shell::PermissionKind kind);
// Keeps the window's latest address, replacing an earlier one.
void record_address(Desktop& desktop, std::string_view label, const Url& address);
// Hands the address to the system's default handler without waiting for it.
void open_external(shell::Shell& shell, const Url& address);

}  // namespace karvo::app
