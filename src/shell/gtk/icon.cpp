#include "shell/gtk/icon.hpp"

#include <gtk/gtk.h>

#include <cstddef>

// The bytes of icons/icon.png, generated at build time by packaging/embed-icon.cmake.
namespace karvo::shell::gtk::icon_data {
extern const unsigned char png[];
extern const std::size_t png_size;
}  // namespace karvo::shell::gtk::icon_data

namespace karvo::shell::gtk {

GRef<GdkPixbuf> application_icon() {
    auto loader = adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader) return {};
    const bool read = gdk_pixbuf_loader_write(loader.get(), icon_data::png, icon_data::png_size, nullptr);
    // A loader is always closed, also after a failed write.
    const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
    if (!read || !closed) return {};
    return retain(gdk_pixbuf_loader_get_pixbuf(loader.get()));
}

void set_default_window_icon() {
    if (const auto pixbuf = application_icon()) gtk_window_set_default_icon(pixbuf.get());
}

}  // namespace karvo::shell::gtk
