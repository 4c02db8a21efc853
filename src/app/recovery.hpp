#pragma once

// What a window does when the engine process behind its page has ended (a crash, the engine's
// memory limit, the system's out-of-memory killer): a browser tab's "this page stopped", without
// ever reloading in a loop.

#include <chrono>
#include <optional>

#include "app/policy.hpp"
#include "shell/shell.hpp"

namespace karvo::app {

enum class Recovery { Reload, ShowStoppedPage, Stay };

using RecoveryClock = std::chrono::steady_clock;

// An end that comes this soon after the window's previous one means that loading again does
// not help.
inline constexpr std::chrono::seconds repeated_end_within{60};

// The main and sign-in windows load their page again; a pop-up (whose page its opener's script
// may have made) shows the built-in stopped page at once, and so does any window whose process
// ends again within `repeated_end_within`. A window that was on the stopped page already stays as
// it is: a process that cannot start at all ends there.
Recovery recovery_after_end(WindowKind kind, std::optional<RecoveryClock::time_point> previous_end,
                            RecoveryClock::time_point now, bool on_stopped_page);

// Acts on the end: notes it on standard error (the reason and the origin it was on, nothing of
// the address after that), then reloads or shows the stopped page. `previous_end` is the window's
// own record, updated here. On the UI thread.
void recover_window(shell::Shell& shell, WindowKind kind, const shell::Window& window, shell::WebProcessEnd end,
                    const Url& address, std::optional<RecoveryClock::time_point>& previous_end);

}  // namespace karvo::app
