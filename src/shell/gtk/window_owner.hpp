#pragma once

// What a window needs of the shell that owns it.

#include "shell/shell.hpp"
#include "texts/language.hpp"

typedef struct _WebKitPrintOperation WebKitPrintOperation;

namespace karvo::shell::gtk {

struct WindowEntry;
class WebContext;

// UI thread only.
class WindowOwner {
public:
    virtual Shell& shell() = 0;
    virtual WindowEntry* find_window(WindowId id) = 0;
    // The window is gone: its entry is deleted.
    virtual void forget_window(WindowId id) = 0;
    virtual const WebContext& web_context() const = 0;
    // The page zoom of the windows with page tools: set from one, it applies to all of them and to
    // those opened later in the run.
    virtual double page_zoom() const = 0;
    virtual void set_page_zoom(double level) = 0;
    // The language of the shell's own words (the download and find bars, the context menu).
    virtual texts::Language language() const = 0;
    // Prints the window's page: the print dialog, unless the configuration replaces it.
    virtual void print(WindowEntry& entry, WebKitPrintOperation* operation) = 0;

protected:
    ~WindowOwner() = default;
};

}  // namespace karvo::shell::gtk
