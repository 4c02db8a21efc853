#pragma once

#include <chrono>
#include <string>

#include "api/client.hpp"
#include "app/desktop.hpp"
#include "shell/shell.hpp"

namespace karvo::app {

// What the program is started with. main.cpp fills it from the build-time configuration; tests
// fill it with their own service and certificate authority, and may shorten the waits.
struct AppConfig {
    std::string server;      // the service address, an https origin
    std::string dev_ca_pem;  // development builds only
    std::chrono::milliseconds http_timeout{20'000};
    std::chrono::milliseconds main_reveal_delay = default_main_reveal_delay;
    // The platform's HTTP client for the service calls; program::run supplies it when empty.
    api::HttpConnector connect_http{};
};

// The start-up hook: runs once on the UI thread before any window exists. An error ends the program.
Status start_up(shell::Shell& shell, const AppConfig& config);
// The program was started again: bring the running instance's window forward.
void on_second_instance(shell::Shell& shell);

}  // namespace karvo::app
