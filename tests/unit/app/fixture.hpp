#pragma once

#include <memory>

#include "app/desktop.hpp"
#include "platform/soup_http_client.hpp"
#include "support/memory_shell.hpp"

namespace karvo::testing {

inline constexpr const char* test_server = "https://service.test";

// The in-memory shell with the shared state start-up would have put there.
inline std::shared_ptr<app::Desktop> manage_desktop(MemoryShell& shell, std::optional<app::WindowBounds> saved = {}) {
    auto api = api::ApiClient::create({test_server, "Karvo-Desktop/0.3.0", std::chrono::seconds(20), ""},
                                      platform::connect_soup_http);
    auto desktop = std::make_shared<app::Desktop>(test_server, std::move(*api), saved, "/nonexistent/settings.json");
    shell.manage(desktop);
    return desktop;
}

}  // namespace karvo::testing
