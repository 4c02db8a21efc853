#pragma once

// How the desktop ends the program, besides the user closing its windows: a signal (the session's
// service manager sends SIGTERM at logout and shutdown, a terminal SIGHUP or SIGINT) or the
// session manager ending the session. Each ends the run the way closing the windows does, on the
// main loop: never inside a signal handler.
//
// What nothing here can catch: SIGKILL, a crash, a power cut, and a lost display (GTK ends the
// process itself when its connection to the X server or the compositor breaks). For those the
// session is kept as it changes (SessionKeeper), not at the end.

#include <functional>
#include <vector>

#include "shell/gtk/glib.hpp"

typedef struct _GtkApplication GtkApplication;

namespace karvo::shell::gtk {

class Endings {
public:
    // Registers the application with the session manager (before it runs) and watches the
    // signals; `end` runs on the main loop, once for each ending that comes.
    Endings(GtkApplication* app, std::function<void()> end);
    ~Endings();
    Endings(const Endings&) = delete;
    Endings& operator=(const Endings&) = delete;

private:
    static void session_ending(GtkApplication*, Endings* self);

    std::function<void()> m_end;
    std::vector<unsigned> m_sources;
    SignalConnections m_connections;
};

}  // namespace karvo::shell::gtk
