#pragma once

#include <chrono>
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

// The rules are pure functions of what they judge, each returning its verdict; the window's
// handlers read the program's state, ask them, and leave the verdict to the shell. `server` is the
// service origin as Desktop keeps it.

// Whether the service's web sign-in (a provider's pages in the main window) is under way.
enum class WebSignIn { Off, Underway };

// How long the service's web sign-in may keep the main window open to any https address. A
// sign-in with an identity provider, a second step and a code from the user's mail included,
// takes a few minutes; a window without an address bar should not stay a browser for a user who
// has wandered off on the provider's links.
inline constexpr std::chrono::minutes web_sign_in_limit{15};

// Whether the web sign-in still lets the main window go anywhere: it is set (`set`), and it began
// (`began`, when the window first saw it set) less than `web_sign_in_limit` before `now`.
WebSignIn web_sign_in_at(bool set, std::chrono::steady_clock::time_point began,
                         std::chrono::steady_clock::time_point now);

// The site the main window names above its page and in its title, so that a window without an
// address bar still says where the user is: while the web sign-in is under way and the window is
// on a page of another site, that page's host (with its port when not the scheme's own); nothing
// on the service, on the program's own pages, on a page without a host, or once the web sign-in
// is over.
std::optional<std::string> site_to_name(WebSignIn web_sign_in, std::string_view server, const Url& address);

// Whether a top-level navigation of a window of this kind stays in it. A refused web or mail
// address that the user asked for goes to the system; anything else refused goes nowhere.
shell::NavigationVerdict navigation_verdict(WindowKind kind, std::string_view server, WebSignIn web_sign_in,
                                            const shell::NavigationRequest& request);
// A page asked for a new window: Allow opens the requested page in a pop-up window of the program
// (the service's own pages, from the main window or a pop-up); the system takes whatever else it
// can open that the user asked for; everything else goes nowhere.
shell::NavigationVerdict new_window_verdict(WindowKind kind, std::string_view server,
                                            const shell::NewWindowRequest& request);
// Whether a file a page of the window offers is saved: in the main window and pop-ups, when the
// user asked for it, from the service, its own blob: content included. data: content, whose
// maker nothing tells, is not saved.
shell::DownloadVerdict download_verdict(WindowKind kind, std::string_view server,
                                        const shell::DownloadRequest& request);

// Carries out the new-window rule for a window of this kind: the pop-up it allows, built for the
// request and labelled "app-N" (every attempt to build one uses up a number), or the rule's other
// verdict.
shell::NewWindowVerdict open_new_window(shell::Shell& shell, WindowKind kind, const shell::NewWindowRequest& request);
// Notifications and clipboard reading, for a window whose latest address is on the service; nothing else.
shell::PermissionDecision decide_permission(Desktop& desktop, std::string_view label, shell::PermissionKind kind);
// Keeps the window's latest address, replacing an earlier one, while the window is open.
void record_address(Desktop& desktop, std::string_view label, const Url& address);
// The window has closed: its latest address goes with it.
void forget_address(Desktop& desktop, std::string_view label);
// A window's listener that forgets its address once it is destroyed, for windows that listen for
// nothing else.
void forget_address_when_destroyed(const shell::Window& window, shell::WindowEvent event);

}  // namespace karvo::app
