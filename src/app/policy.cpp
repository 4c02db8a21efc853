#include "app/policy.hpp"

#include "app/lifecycle.hpp"

namespace karvo::app {

shell::WindowBuilder apply_window_policy(shell::WindowBuilder builder, shell::Shell& shell, WindowKind) {
    builder.on_page_load([&shell](const shell::Window& window, shell::PageLoad event, const Url& address) {
        record_address(*shell.state<Desktop>(), window.label(), address);
        if (event == shell::PageLoad::Finished) page_finished(shell, window, address);
    });
    return builder;
}

void record_address(Desktop& desktop, std::string_view label, const Url& address) {
    std::lock_guard lock(desktop.window_addresses_mutex);
    desktop.window_addresses.insert_or_assign(std::string(label), address);
}

}  // namespace karvo::app
