#pragma once

// The text caret of a page blinks as the desktop says, but, as in GTK's own text fields, only for
// gtk-cursor-blink-timeout seconds after the user's last key press, click or touch in any of the
// program's windows, or the last time one of them gained the keyboard focus. A blinking caret
// has the page repainted twice a second, which keeps the web process and this one busy while
// nobody is at the keyboard; a caret that stopped blinking stays visible.

#include <gtk/gtk.h>

namespace karvo::shell::gtk {

class CaretBlink {
public:
    // Watches every event of the process (GDK's event handler, which hands each event on to GTK
    // as before) from now on, until destroyed. Once per process, on the UI thread.
    CaretBlink();
    ~CaretBlink();

    CaretBlink(const CaretBlink&) = delete;
    CaretBlink& operator=(const CaretBlink&) = delete;

private:
    static void on_event(GdkEvent* event, gpointer self);
    static gboolean timed_out(gpointer self);
    // Blinking as the desktop says again, for another timeout.
    void restart();

    GtkSettings* m_settings;
    guint m_timer = 0;
    bool m_stopped = false;  // blinking turned off here, not by the desktop
};

}  // namespace karvo::shell::gtk
