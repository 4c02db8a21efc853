#include "shell/hand_off.hpp"

namespace karvo::shell {

void hand_to_system(Shell& shell, const Url& address) {
    // Nobody waits for the outcome: a system without a handler for the address opens nothing.
    shell.spawn_blocking([&shell, text = address.str()] { (void)shell.open_uri(text); });
}

}  // namespace karvo::shell
