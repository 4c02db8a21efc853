#pragma once

#include "shell/shell.hpp"

namespace karvo::app {

// Follows the main window: every address it reaches goes to the window lifecycle, and a failed
// load of a service page starts a reachability check.
Status watch_main_navigation(shell::Shell& shell, const shell::Window& main);
// Asks the service for its sign-in configuration; only when no answer at all comes back does the
// main window go to the offline page for the failed address.
void check_reachability(shell::Shell& shell, const Url& failed);

}  // namespace karvo::app
