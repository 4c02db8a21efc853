#include "shell/gtk/endings.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <utility>

namespace karvo::shell::gtk {

Endings::Endings(GtkApplication* app, std::function<void()> end) : m_end(std::move(end)) {
    // The session manager then asks before the session ends (query-end); without one on the
    // session bus nothing comes of it.
    g_object_set(app, "register-session", TRUE, nullptr);
    m_connections.connect(app, "query-end", &Endings::session_ending, this);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        m_sources.push_back(g_unix_signal_add(
            signal,
            [](gpointer data) -> gboolean {
                guarded([&] { static_cast<Endings*>(data)->m_end(); });
                return G_SOURCE_CONTINUE;
            },
            this));
    }
}

Endings::~Endings() {
    for (const unsigned source : m_sources) g_source_remove(source);
}

void Endings::session_ending(GtkApplication*, Endings* self) {
    guarded([&] { self->m_end(); });
}

}  // namespace karvo::shell::gtk
