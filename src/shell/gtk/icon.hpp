#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "shell/gtk/glib.hpp"

namespace karvo::shell::gtk {

// The application icon compiled into the program (icons/icon.png); nothing if it cannot be read.
GRef<GdkPixbuf> application_icon();

// Makes the application icon GTK's default icon for every window. Call once on the UI thread after
// GTK has started and before the first window. Does nothing if the image cannot be read; windows
// then carry no icon of their own.
void set_default_window_icon();

}  // namespace karvo::shell::gtk
