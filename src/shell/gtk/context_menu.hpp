#pragma once

// The engine's context menu for a window's page, kept within the program's rules: saving a
// link's file or an image goes through the window's download rule like a click on such a link,
// a window that saves nothing offers no saving, and a link that a click would hand to the system
// is offered to it ("Open Link in Browser") exactly then. Opening a link here or in a new window
// goes through the navigation and new-window rules by itself.

namespace karvo::shell::gtk {

struct WindowEntry;

void watch_context_menu(WindowEntry& entry);

}  // namespace karvo::shell::gtk
