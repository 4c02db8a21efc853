#pragma once

// What a window needs of the shell that owns it.

#include "shell/shell.hpp"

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

protected:
    ~WindowOwner() = default;
};

}  // namespace karvo::shell::gtk
