/*
 * Turns the engine's integer geometry into an optional size and an optional position, decided
 * separately, so either can be set without the other.
 */
#include "view/popup_geometry.hpp"

namespace karvo::view {

PopupPlacement popup_placement(const RequestedGeometry& requested) {
    PopupPlacement placement;
    if (requested.toolbar_visible) return placement;
    if (requested.width > 0 && requested.height > 0) {
        placement.size = shell::LogicalSize{double(requested.width), double(requested.height)};
    }
    // One non-zero coordinate is enough: 0,40 gives a position.
    if (requested.x != 0 || requested.y != 0)
        placement.position = shell::LogicalPosition{double(requested.x), double(requested.y)};
    return placement;
}

}  // namespace karvo::view
