/*
 * Sits in front of GTK's event handling and switches the global cursor blink setting off once no
 * key, click, touch or focus gain has come for the timeout. Each such event calls restart, which
 * undoes the override and arms a fresh one-shot timer; the timer's callback sets the override
 * again. m_stopped records whether the override is in place.
 */
#include "shell/gtk/caret_blink.hpp"

namespace karvo::shell::gtk {
namespace {

// What GTK itself has GDK call for each event.
void hand_to_gtk(GdkEvent* event, gpointer) { gtk_main_do_event(event); }

}  // namespace

CaretBlink::CaretBlink() : m_settings(gtk_settings_get_default()) {
    gdk_event_handler_set(&CaretBlink::on_event, this, nullptr);
    restart();
}

CaretBlink::~CaretBlink() {
    // The handler goes back to GTK first, because the installed one holds a raw pointer to this
    // object.
    gdk_event_handler_set(&hand_to_gtk, nullptr, nullptr);
    if (m_timer != 0) g_source_remove(m_timer);
    if (m_stopped) gtk_settings_reset_property(m_settings, "gtk-cursor-blink");
}

void CaretBlink::on_event(GdkEvent* event, gpointer self) {
    switch (gdk_event_get_event_type(event)) {
        case GDK_KEY_PRESS:
        case GDK_BUTTON_PRESS:
        case GDK_TOUCH_BEGIN: static_cast<CaretBlink*>(self)->restart(); break;
        case GDK_FOCUS_CHANGE:
            if (event->focus_change.in) static_cast<CaretBlink*>(self)->restart();
            break;
        default: break;
    }
    gtk_main_do_event(event);
}

void CaretBlink::restart() {
    // The desktop's own setting again (GTK keeps it beneath the one set here).
    if (m_stopped) gtk_settings_reset_property(m_settings, "gtk-cursor-blink");
    m_stopped = false;
    if (m_timer != 0) g_source_remove(m_timer);
    m_timer = 0;
    gint timeout_s = 0;
    g_object_get(m_settings, "gtk-cursor-blink-timeout", &timeout_s, nullptr);
    // GTK's largest value means "never stop".
    if (timeout_s > 0 && timeout_s < G_MAXINT) m_timer = g_timeout_add_seconds(timeout_s, &CaretBlink::timed_out, this);
}

gboolean CaretBlink::timed_out(gpointer data) {
    auto* self = static_cast<CaretBlink*>(data);
    // Returning G_SOURCE_REMOVE ends this source, so its id is forgotten here; restart would
    // otherwise remove a source that no longer exists.
    self->m_timer = 0;
    gboolean blinks = FALSE;
    g_object_get(self->m_settings, "gtk-cursor-blink", &blinks, nullptr);
    // If the desktop already has blinking off, nothing is overridden and m_stopped stays false.
    if (blinks) {
        g_object_set(self->m_settings, "gtk-cursor-blink", FALSE, nullptr);
        self->m_stopped = true;
    }
    return G_SOURCE_REMOVE;
}

}  // namespace karvo::shell::gtk
