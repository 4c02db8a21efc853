// Checks that the icon compiled into the program becomes GTK's default window icon and shows the
// same picture as icons/icon.png (the argument), pixel for pixel: a fault in embedding the bytes
// (a lost or extra byte, a wrong size) fails here.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>

#include "shell/gtk/icon.hpp"

namespace {

bool same_pixels(GdkPixbuf* a, GdkPixbuf* b) {
    if (gdk_pixbuf_get_width(a) != gdk_pixbuf_get_width(b) || gdk_pixbuf_get_height(a) != gdk_pixbuf_get_height(b) ||
        gdk_pixbuf_get_n_channels(a) != gdk_pixbuf_get_n_channels(b) ||
        gdk_pixbuf_get_rowstride(a) != gdk_pixbuf_get_rowstride(b)) {
        return false;
    }
    const gsize length = gdk_pixbuf_get_byte_length(a);
    return length == gdk_pixbuf_get_byte_length(b) &&
           std::memcmp(gdk_pixbuf_read_pixels(a), gdk_pixbuf_read_pixels(b), length) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s icons/icon.png\n", argv[0]);
        return 2;
    }
    GError* error = nullptr;
    GdkPixbuf* expected = gdk_pixbuf_new_from_file(argv[1], &error);
    if (expected == nullptr) {
        std::fprintf(stderr, "cannot read %s: %s\n", argv[1], error->message);
        g_error_free(error);
        return 2;
    }
    if (gtk_window_get_default_icon_list() != nullptr) {
        std::fprintf(stderr, "a default window icon is set before the call\n");
        return 1;
    }

    karvo::shell::gtk::set_default_window_icon();

    GList* icons = gtk_window_get_default_icon_list();
    const guint count = g_list_length(icons);
    const bool same = count == 1 && same_pixels(GDK_PIXBUF(icons->data), expected);
    g_list_free(icons);
    g_object_unref(expected);
    if (!same) {
        std::fprintf(stderr, "default window icons: %u; expected one, the picture of %s\n", count, argv[1]);
        return 1;
    }
    std::printf("the default window icon is the picture of %s\n", argv[1]);
    return 0;
}
