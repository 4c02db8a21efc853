#pragma once

namespace karvo::shell::gtk {

// Makes the application icon compiled into the program (icons/icon.png) GTK's default icon for
// every window. Call once on the UI thread after GTK has started and before the first window.
// Does nothing if the image cannot be read; windows then carry no icon of their own.
void set_default_window_icon();

}  // namespace karvo::shell::gtk
