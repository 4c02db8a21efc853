#pragma once

// Where a pop-up goes and how large it is, from what the engine reports the page asked for.

#include <optional>

#include "shell/shell.hpp"

namespace karvo::view {

// The engine's window properties of a new view once it is ready to show, logical pixels.
struct RequestedGeometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool toolbar_visible = true;
};

struct PopupPlacement {
    std::optional<shell::LogicalSize> size;
    std::optional<shell::LogicalPosition> position;
};

// Only a page that asked for window features gets a size or a position: a window.open() with
// features hides the toolbar, a plain "_blank" link does not (and reports a meaningless 100 by
// 100). An empty size and the corner 0,0 mean "not asked".
PopupPlacement popup_placement(const RequestedGeometry& requested);

}  // namespace karvo::view
