#pragma once

#include <memory>

#include "app/desktop.hpp"
#include "http/scripted_http_client.hpp"
#include "support/memory_shell.hpp"

namespace karvo::testing {

inline constexpr const char* test_server = "https://service.test";

// The service client of a test: the test server's address over a scripted HTTP client, which
// answers a bare 404 until the test scripts more.
inline api::ApiClient scripted_client(std::shared_ptr<test::ScriptedHttpClient> http) {
    return {test_server, std::move(http)};
}

// The in-memory shell with the shared state start-up would have put there.
inline std::shared_ptr<app::Desktop> manage_desktop(MemoryShell& shell, std::optional<app::WindowBounds> saved = {}) {
    auto desktop =
        std::make_shared<app::Desktop>(test_server, scripted_client(std::make_shared<test::ScriptedHttpClient>()),
                                       saved, "/nonexistent/settings.json");
    shell.manage(desktop);
    return desktop;
}

}  // namespace karvo::testing
