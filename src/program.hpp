#pragma once

// The assembly of the program from the portable application and the GTK shell. main.cpp runs it
// with the build-time configuration; the end-to-end tests run it with their own service.

#include <string>

#include "app/startup.hpp"
#include "shell/gtk/gtk_shell.hpp"

namespace karvo::program {

// The shell's configuration: identity, built-in files, content policy, the desktop's languages and
// the language of the program's own words, and for development builds the extra CA, trusted for
// the service host only.
shell::gtk::ShellConfig shell_config(const app::AppConfig& app);

// Runs the application to its end. Returns the process exit code: 0 once the last window has
// closed, 101 after printing the fatal message when start-up fails.
int run(shell::gtk::GtkShell& shell, const app::AppConfig& app);

}  // namespace karvo::program
