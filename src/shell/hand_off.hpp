#pragma once

// Carrying out a hand-off: the verdict that refuses an address here and sends it to the system's
// default handler (browser, mail client) instead. Every backend carries it out through this one
// function, whichever rule gave the verdict.

#include "base/url.hpp"
#include "shell/shell.hpp"

namespace karvo::shell {

// Hands `address` to the system without waiting: `Shell::open_uri` blocks while the system starts
// the handler, so it runs on the pool for blocking work.
void hand_to_system(Shell& shell, const Url& address);

}  // namespace karvo::shell
