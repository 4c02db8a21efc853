#pragma once

#include "shell/shell.hpp"

namespace karvo::app {

// Start-up task: a sign-in the web view still holds leads straight to the main window;
// otherwise the sign-in window is shown.
void check_saved_session(shell::Shell& shell);
// A page of any window has finished loading (UI thread).
void page_finished(shell::Shell& shell, const shell::Window& window, const Url& address);
// The main window has reached an address (UI thread).
void observe_main_address(shell::Shell& shell, const Url& address);
// Names the site the main window is on, or stops naming one, as `site_to_name` decides (UI thread).
void name_main_site(shell::Shell& shell, const Url& address);
// The user left the web sign-in from the bar naming another site: it ends, and the sign-in
// window takes the main window's place.
void leave_web_sign_in(shell::Shell& shell);
// The hosted application sent its user to its own login page: back to the sign-in window.
void return_to_sign_in(shell::Shell& shell);
void show_when_loaded(shell::Shell& shell, shell::Window window);

}  // namespace karvo::app
