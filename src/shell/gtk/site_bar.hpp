#pragma once

// The slim bar above a window's page that names the site the window shows when it is not the
// window's own, with a button that leads away; the window's title names the site as well while
// the bar shows.

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

#include "shell/gtk/glib.hpp"
#include "shell/shell.hpp"
#include "texts/language.hpp"

namespace karvo::shell::gtk {

class SiteBar {
public:
    // `title` is the window's own title, given back when the bar hides.
    SiteBar(GtkWindow* window, std::string title, texts::Language language);
    SiteBar(const SiteBar&) = delete;
    SiteBar& operator=(const SiteBar&) = delete;

    GtkWidget* widget() const { return m_bar; }
    void show(const std::optional<LocationBar>& bar);

    // What the bar shows while it shows: the site and the button's text; nothing while hidden.
    std::optional<std::pair<std::string, std::string>> texts() const;
    // Presses the button, as a click would; false while the bar is hidden.
    bool press() const;

private:
    static void clicked(GtkButton*, SiteBar* self);

    GtkWindow* m_window;
    std::string m_title;
    GtkWidget* m_bar;
    GtkWidget* m_site;
    GtkWidget* m_button;
    std::function<void()> m_on_leave;
    SignalConnections m_connections;
};

}  // namespace karvo::shell::gtk
