/*
 * Builds a bar with a site's name and a button, and switches it on and off together with the
 * window's title. `show` sets the label, the title and the leave handler at once, and `clicked`
 * runs that handler. Whether the bar is visible is the only record of its state, and `texts` and
 * `press` go by it.
 */
#include "shell/gtk/site_bar.hpp"

#include "texts/catalogue.hpp"

namespace karvo::shell::gtk {

SiteBar::SiteBar(GtkWindow* window, std::string title, texts::Language language)
    : m_window(window), m_title(std::move(title)) {
    m_bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_widget_set_margin_start(m_bar, 8);
    gtk_widget_set_margin_end(m_bar, 8);
    gtk_widget_set_margin_top(m_bar, 4);
    gtk_widget_set_margin_bottom(m_bar, 4);
    GtkWidget* icon = gtk_image_new_from_icon_name("channel-secure-symbolic", GTK_ICON_SIZE_MENU);
    m_site = gtk_label_new("");
    gtk_label_set_ellipsize(GTK_LABEL(m_site), PANGO_ELLIPSIZE_START);  // the end of a host names its site
    gtk_label_set_xalign(GTK_LABEL(m_site), 0);
    m_button = gtk_button_new_with_label(texts::translate("Back to sign-in", language).c_str());
    gtk_box_pack_start(GTK_BOX(m_bar), icon, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(m_bar), m_site, TRUE, TRUE, 0);
    gtk_box_pack_end(GTK_BOX(m_bar), m_button, FALSE, FALSE, 0);
    gtk_widget_show_all(m_bar);
    // Keeps a later `gtk_widget_show_all` on the window from revealing the bar. It comes after the
    // call above, which it would otherwise turn into a no-op, leaving the children hidden.
    gtk_widget_set_no_show_all(m_bar, TRUE);
    gtk_widget_hide(m_bar);
    m_connections.connect(m_button, "clicked", &SiteBar::clicked, this);
}

// A second call with another site replaces the text and handler without hiding the bar first.
void SiteBar::show(const std::optional<LocationBar>& bar) {
    if (!bar) {
        m_on_leave = nullptr;
        gtk_widget_hide(m_bar);
        gtk_window_set_title(m_window, m_title.c_str());
        return;
    }
    m_on_leave = bar->on_leave;
    gtk_label_set_text(GTK_LABEL(m_site), bar->site.c_str());
    gtk_widget_show(m_bar);
    gtk_window_set_title(m_window, (bar->site + " \u2014 " + m_title).c_str());
}

std::optional<std::pair<std::string, std::string>> SiteBar::texts() const {
    if (!gtk_widget_get_visible(m_bar)) return std::nullopt;
    return std::pair<std::string, std::string>{gtk_label_get_text(GTK_LABEL(m_site)),
                                               gtk_button_get_label(GTK_BUTTON(m_button))};
}

bool SiteBar::press() const {
    if (!gtk_widget_get_visible(m_bar)) return false;
    // Emits the button's own signal, so `clicked` has run by the time this returns.
    gtk_button_clicked(GTK_BUTTON(m_button));
    return true;
}

void SiteBar::clicked(GtkButton*, SiteBar* self) {
    // The handler may hide the bar, which lets go of it: the copy keeps this call alive.
    const std::function<void()> leave = self->m_on_leave;
    if (leave) guarded([&] { leave(); });
}

}  // namespace karvo::shell::gtk
