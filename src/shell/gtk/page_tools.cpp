/*
 * Turns keys, mouse buttons, Ctrl+wheel and the find bar into actions on a window's web view.
 * Keys, buttons and wheel steps become a `PageCommand` and meet in `run`, which other code can
 * call as well. Searching is asynchronous: `search_changed` starts it and sets the position to the
 * first match, then the find controller's signals deliver the count, which `counted` stores and
 * shows. `step` moves through the matches and keeps the position itself. Zoom levels and print
 * operations are handed to the window's owner instead of being dealt with here.
 */
#include "shell/gtk/page_tools.hpp"

#include "shell/gtk/window.hpp"

namespace karvo::shell::gtk {
namespace {

constexpr guint mouse_back_button = 8;
constexpr guint mouse_forward_button = 9;
constexpr int find_field_width = 28;  // characters

view::KeyModifiers modifiers_of(guint state) {
    // Drops Caps Lock, Num Lock and held mouse buttons from the state, so Ctrl with Caps Lock on
    // still counts as plain Ctrl.
    state &= gtk_accelerator_get_default_mod_mask();
    return {.control = (state & GDK_CONTROL_MASK) != 0,
            .shift = (state & GDK_SHIFT_MASK) != 0,
            .alt = (state & GDK_MOD1_MASK) != 0,
            .super = (state & (GDK_SUPER_MASK | GDK_HYPER_MASK | GDK_META_MASK)) != 0};
}

GtkWidget* icon_button(const char* icon, const std::string& tooltip) {
    GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
    gtk_widget_set_tooltip_text(button, tooltip.c_str());
    // A click on an arrow leaves the focus in the find field, so typing and Enter go on working
    // there.
    gtk_widget_set_focus_on_click(button, FALSE);
    return button;
}

// Asks for the window's real state instead of remembering a flag, so a change made through the
// window manager counts too. An unrealized window has no native window and counts as not full
// screen.
bool is_fullscreen(GtkWindow* window) {
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
    return native && (gdk_window_get_state(native) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

}  // namespace

// The entry's window and view must already exist, since signals are connected to both. The entry
// is kept by reference and has to outlive this object.
PageTools::PageTools(WindowEntry& entry, texts::Language language) : m_entry(entry), m_language(language) {
    const auto& texts = view::page_texts(language);
    m_search = gtk_search_entry_new();
    gtk_entry_set_placeholder_text(GTK_ENTRY(m_search), texts.find_placeholder.c_str());
    gtk_entry_set_width_chars(GTK_ENTRY(m_search), find_field_width);
    GtkWidget* previous = icon_button("go-up-symbolic", texts.previous_match);
    GtkWidget* next = icon_button("go-down-symbolic", texts.next_match);
    m_status = gtk_label_new("");
    gtk_style_context_add_class(gtk_widget_get_style_context(m_status), "dim-label");

    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    GtkWidget* arrows = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_style_context_add_class(gtk_widget_get_style_context(arrows), GTK_STYLE_CLASS_LINKED);
    gtk_box_pack_start(GTK_BOX(arrows), previous, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(arrows), next, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), m_search, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), arrows, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), m_status, FALSE, FALSE, 0);
    m_bar = gtk_search_bar_new();
    gtk_container_add(GTK_CONTAINER(m_bar), row);
    // The field sits inside a row and is not the bar's direct child, so the bar has to be told
    // which entry is its own.
    gtk_search_bar_connect_entry(GTK_SEARCH_BAR(m_bar), GTK_ENTRY(m_search));
    gtk_search_bar_set_show_close_button(GTK_SEARCH_BAR(m_bar), TRUE);
    // This makes the contents visible but does not open the bar: its search mode is still off.
    gtk_widget_show_all(m_bar);

    m_find = webkit_web_view_get_find_controller(entry.view);
    m_connections.connect(GTK_WIDGET(entry.window), "key-press-event", &PageTools::key_pressed, this);
    m_connections.connect(GTK_WIDGET(entry.view), "button-press-event", &PageTools::button_pressed, this);
    m_connections.connect(GTK_WIDGET(entry.view), "scroll-event", &PageTools::scrolled, this);
    m_connections.connect(entry.view, "print", &PageTools::print_requested, this);
    m_connections.connect(m_search, "search-changed", &PageTools::search_changed, this);
    m_connections.connect(m_search, "key-press-event", &PageTools::entry_key_pressed, this);
    m_connections.connect(next, "clicked", &PageTools::next_clicked, this);
    m_connections.connect(previous, "clicked", &PageTools::previous_clicked, this);
    m_connections.connect(m_bar, "notify::search-mode-enabled", &PageTools::search_mode_changed, this);
    m_connections.connect(m_find, "found-text", &PageTools::found, this);
    m_connections.connect(m_find, "failed-to-find-text", &PageTools::not_found, this);
    m_connections.connect(m_find, "counted-matches", &PageTools::counted, this);
}

void PageTools::run(view::PageCommand command) {
    WebKitWebView* view = m_entry.view;
    switch (command) {
        case view::PageCommand::Reload: webkit_web_view_reload(view); break;
        case view::PageCommand::ReloadFromServer: webkit_web_view_reload_bypass_cache(view); break;
        // Without a page to go back to, the command does nothing; Forward works the same way.
        case view::PageCommand::Back:
            if (webkit_web_view_can_go_back(view)) webkit_web_view_go_back(view);
            break;
        case view::PageCommand::Forward:
            if (webkit_web_view_can_go_forward(view)) webkit_web_view_go_forward(view);
            break;
        case view::PageCommand::ZoomIn: zoom(view::zoom_in(webkit_web_view_get_zoom_level(view))); break;
        case view::PageCommand::ZoomOut: zoom(view::zoom_out(webkit_web_view_get_zoom_level(view))); break;
        case view::PageCommand::ZoomReset: zoom(view::zoom_default); break;
        case view::PageCommand::Find: open_find_bar(); break;
        case view::PageCommand::Print: {
            // This operation is made here and released at the end of the case, while
            // `print_requested` passes on one made by the engine. Both take the same way through
            // the owner.
            auto operation = adopt(webkit_print_operation_new(view));
            m_entry.owner.print(m_entry, operation.get());
            break;
        }
        case view::PageCommand::FullScreen:
            if (is_fullscreen(m_entry.window)) {
                gtk_window_unfullscreen(m_entry.window);
            } else {
                gtk_window_fullscreen(m_entry.window);
            }
            break;
    }
}

std::string PageTools::find_status() const {
    if (!gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(m_bar))) return "";
    return gtk_label_get_text(GTK_LABEL(m_status));
}

// TRUE ends the handling of the key, so the page does not see a key that ran a command. Keys
// without a name or a command pass on untouched.
gboolean PageTools::key_pressed(GtkWidget*, GdkEventKey* event, PageTools* self) {
    const char* name = gdk_keyval_name(event->keyval);
    if (name == nullptr) return FALSE;
    const auto command = view::page_command(name, modifiers_of(event->state));
    if (!command) return FALSE;
    self->run(*command);
    return TRUE;
}

gboolean PageTools::button_pressed(GtkWidget*, GdkEventButton* event, PageTools* self) {
    // GDK reports a double click as two ordinary presses plus an extra double-click event.
    // Ignoring the extra one keeps two quick clicks at two steps through the history.
    if (event->type != GDK_BUTTON_PRESS) return FALSE;
    if (event->button == mouse_back_button) {
        self->run(view::PageCommand::Back);
        return TRUE;
    }
    if (event->button == mouse_forward_button) {
        self->run(view::PageCommand::Forward);
        return TRUE;
    }
    return FALSE;
}

gboolean PageTools::scrolled(GtkWidget*, GdkEventScroll* event, PageTools* self) {
    // Without Ctrl the event passes on and the page scrolls as usual.
    if (!modifiers_of(event->state).control) return FALSE;
    double steps = 0;
    switch (event->direction) {
        case GDK_SCROLL_UP: steps = 1; break;
        case GDK_SCROLL_DOWN: steps = -1; break;
        case GDK_SCROLL_SMOOTH:
            // A touchpad scrolls in fractions: one step per whole unit.
            self->m_scroll -= event->delta_y;
            // Scrolling up has a negative `delta_y`, so the sum grows towards zooming in. Three
            // events of -0.4 give 0.4, 0.8 and 1.2: the third makes one step and the sum restarts
            // at 0, dropping the remaining 0.2. One event makes at most one step, however large
            // its delta.
            steps = self->m_scroll >= 1 ? 1 : self->m_scroll <= -1 ? -1 : 0;
            if (steps != 0) self->m_scroll = 0;
            break;
        // Sideways scrolling with Ctrl held is swallowed without zooming.
        default: return TRUE;
    }
    if (steps > 0) self->run(view::PageCommand::ZoomIn);
    if (steps < 0) self->run(view::PageCommand::ZoomOut);
    return TRUE;  // the page does not scroll meanwhile
}

void PageTools::zoom(double level) { m_entry.owner.set_page_zoom(level); }

void PageTools::open_find_bar() {
    gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(m_bar), TRUE);
    // The bar slides in over the next frames; keys typed at once go to the field and must find it
    // ready, or GTK drops them.
    gtk_widget_realize(m_search);
    gtk_widget_grab_focus(m_search);
    // A search already typed is selected, so typing replaces it.
    gtk_editable_select_region(GTK_EDITABLE(m_search), 0, -1);
}

void PageTools::search_changed(GtkSearchEntry*, PageTools* self) {
    const char* text = gtk_entry_get_text(GTK_ENTRY(self->m_search));
    // Zero matches marks the count as unknown: `found` accepts a count only in this state, and
    // `step` does nothing until one arrives.
    self->m_matches = 0;
    self->m_current = 0;
    if (text == nullptr || *text == '\0') {
        // An emptied field ends the search, which takes the highlights off the page, and clears
        // the label instead of reporting no matches.
        webkit_find_controller_search_finish(self->m_find);
        gtk_label_set_text(GTK_LABEL(self->m_status), "");
        return;
    }
    constexpr guint options = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;
    // Both requests use the same text and options, so the count fits the matches that the search
    // steps through.
    webkit_find_controller_count_matches(self->m_find, text, options, G_MAXUINT);
    webkit_find_controller_search(self->m_find, text, options, G_MAXUINT);
    self->m_current = 1;  // the search selects the first match
}

gboolean PageTools::entry_key_pressed(GtkWidget*, GdkEventKey* event, PageTools* self) {
    if (event->keyval != GDK_KEY_Return && event->keyval != GDK_KEY_KP_Enter) return FALSE;
    // Enter goes to the next match and Shift+Enter to the previous one.
    self->step(!modifiers_of(event->state).shift);
    return TRUE;
}

void PageTools::next_clicked(GtkButton*, PageTools* self) { self->step(true); }
void PageTools::previous_clicked(GtkButton*, PageTools* self) { self->step(false); }

void PageTools::step(bool forward) {
    if (m_matches <= 0) return;
    if (forward) {
        webkit_find_controller_search_next(m_find);
        // The position runs from 1 to `m_matches` and wraps like the search itself. With 3
        // matches, forward from 3 gives 3 % 3 + 1 = 1, and from 2 it gives 3.
        m_current = m_current % m_matches + 1;
    } else {
        webkit_find_controller_search_previous(m_find);
        // Backward from 1 wraps to the last match.
        m_current = m_current <= 1 ? m_matches : m_current - 1;
    }
    show_matches();
}

void PageTools::search_mode_changed(GObject*, GParamSpec*, PageTools* self) {
    // The property's signal comes on opening as well as on closing; only closing has work to do.
    if (gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(self->m_bar))) return;
    // Closed (Esc, its close button): the highlights go and the page has the focus again.
    webkit_find_controller_search_finish(self->m_find);
    gtk_widget_grab_focus(GTK_WIDGET(self->m_entry.view));
}

// A step to the next or previous match reports a count of its own (one): only a new search's
// first answer, and the count asked for beside it, say how many there are.
void PageTools::found(WebKitFindController*, guint count, PageTools* self) {
    if (self->m_matches == 0) counted(nullptr, count, self);
}

void PageTools::counted(WebKitFindController*, guint count, PageTools* self) {
    // The count is unsigned and is capped before the conversion, so it cannot turn negative.
    self->m_matches = static_cast<int>(std::min<guint>(count, G_MAXINT));
    // Keeps the position within the count: with no matches it becomes 0, and with some matches a
    // position that is unset or past the end becomes 1. A position already in range stays.
    if (self->m_current > self->m_matches || self->m_current == 0) self->m_current = self->m_matches > 0 ? 1 : 0;
    self->show_matches();
}

void PageTools::not_found(WebKitFindController*, PageTools* self) {
    self->m_matches = 0;
    self->m_current = 0;
    self->show_matches();
}

void PageTools::show_matches() {
    gtk_label_set_text(GTK_LABEL(m_status), view::match_text(m_current, m_matches, m_language).c_str());
}

gboolean PageTools::print_requested(WebKitWebView*, WebKitPrintOperation* operation, PageTools* self) {
    self->m_entry.owner.print(self->m_entry, operation);
    // TRUE tells the engine that the request is handled, so it does not open its own print dialog.
    return TRUE;
}

}  // namespace karvo::shell::gtk
