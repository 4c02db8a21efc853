#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "build_config.hpp"
#include "program.hpp"

int main(int argc, char** argv) {
    using namespace karvo;
    const app::AppConfig app{std::string(build::service_origin), std::string(build::dev_ca_pem)};
    auto config = program::shell_config(app);
    config.arguments.assign(argv + std::min(argc, 1), argv + argc);
    auto shell = shell::gtk::GtkShell::create(std::move(config));
    int code = 101;
    if (!shell) {
        std::fprintf(stderr, "error while running %s: %s\n", std::string(build::product_name).c_str(),
                     shell.error().message.c_str());
    } else {
        code = program::run(**shell, app);
    }
    // Background tasks may still be waiting on the service; like the event loop, they end with
    // the process, without running destructors under their feet.
    std::fflush(nullptr);
    std::_Exit(code);
}
