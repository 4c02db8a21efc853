#pragma once

// A browser's comforts around a window's page: the standard keys (reload, history, zoom, find,
// print, full screen), the mouse's back and forward buttons, zoom by Ctrl+wheel, the find bar and
// printing.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/gtk/glib.hpp"
#include "texts/language.hpp"
#include "view/page_tools.hpp"

namespace karvo::shell::gtk {

struct WindowEntry;

class PageTools {
public:
    PageTools(WindowEntry& entry, texts::Language language);
    PageTools(const PageTools&) = delete;
    PageTools& operator=(const PageTools&) = delete;

    // The find bar, to be placed above the page; hidden until asked for.
    GtkWidget* find_bar() const { return m_bar; }
    void run(view::PageCommand command);
    // Where the find bar is among the matches, as it shows it ("" while closed).
    std::string find_status() const;

private:
    static gboolean key_pressed(GtkWidget*, GdkEventKey* event, PageTools* self);
    static gboolean button_pressed(GtkWidget*, GdkEventButton* event, PageTools* self);
    static gboolean scrolled(GtkWidget*, GdkEventScroll* event, PageTools* self);
    static void search_changed(GtkSearchEntry*, PageTools* self);
    static gboolean entry_key_pressed(GtkWidget*, GdkEventKey* event, PageTools* self);
    static void next_clicked(GtkButton*, PageTools* self);
    static void previous_clicked(GtkButton*, PageTools* self);
    static void search_mode_changed(GObject*, GParamSpec*, PageTools* self);
    static void found(WebKitFindController*, guint count, PageTools* self);
    static void counted(WebKitFindController*, guint count, PageTools* self);
    static void not_found(WebKitFindController*, PageTools* self);
    static gboolean print_requested(WebKitWebView*, WebKitPrintOperation* operation, PageTools* self);

    void zoom(double level);
    void open_find_bar();
    void step(bool forward);
    void show_matches();

    WindowEntry& m_entry;
    texts::Language m_language;
    GtkWidget* m_bar = nullptr;  // owned by the window's widgets
    GtkWidget* m_search = nullptr;
    GtkWidget* m_status = nullptr;
    WebKitFindController* m_find = nullptr;  // the view's
    int m_matches = 0;
    int m_current = 0;
    double m_scroll = 0;              // smooth-scroll distance not yet turned into a zoom step
    SignalConnections m_connections;  // last: disconnected first
};

}  // namespace karvo::shell::gtk
