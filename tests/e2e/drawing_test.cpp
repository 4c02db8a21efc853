// What a hosted application draws with reaches the screen: WebGL, a 2D canvas, CSS transforms and
// animations, whichever way the engine composites on this machine.

#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

#include "harness.hpp"

namespace karvo::e2e {
namespace {

using Drawing = ProgramTest;

using nlohmann::json;

// Adds a panel in the page's top left corner: a WebGL canvas cleared to green, a 2D canvas filled
// with blue, each 120 × 60, and a square turning by a CSS animation, in perspective.
constexpr const char* draw_panel = R"(
    document.body.insertAdjacentHTML('afterbegin', `
      <style>@keyframes turn { to { transform: perspective(200px) rotateY(60deg) rotate(360deg) } }</style>
      <div style="position: fixed; left: 0; top: 0; z-index: 1000; margin: 0; padding: 0; background: #fff">
        <canvas id="gl" width="120" height="60" style="display: block"></canvas>
        <canvas id="flat" width="120" height="60" style="display: block"></canvas>
        <div id="turning" style="width: 30px; height: 30px; margin: 20px; background: #f0f;
             transform: perspective(200px) rotateY(20deg); animation: turn 3s linear infinite"></div>
      </div>`);
    const result = {};
    const gl = document.getElementById('gl').getContext('webgl');
    result.webgl = !!gl;
    if (gl) {
        gl.clearColor(0, 1, 0, 1);
        gl.clear(gl.COLOR_BUFFER_BIT);
        const pixel = new Uint8Array(4);
        gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel);
        result.webgl_pixel = Array.from(pixel).join(',');
    }
    const flat = document.getElementById('flat').getContext('2d');
    flat.fillStyle = '#0000ff';
    flat.fillRect(0, 0, 120, 60);
    result.canvas_pixel = Array.from(flat.getImageData(5, 5, 1, 1).data).join(',');
    return result;
)";

constexpr const char* turning_transform = "return getComputedStyle(document.getElementById('turning')).transform;";

// How many pixels of the picture have exactly this colour.
std::size_t count_pixels(const std::string& png, guchar red, guchar green, guchar blue) {
    GError* error = nullptr;
    GdkPixbuf* image = gdk_pixbuf_new_from_file(png.c_str(), &error);
    if (image == nullptr) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return 0;
    }
    const int channels = gdk_pixbuf_get_n_channels(image);
    const int stride = gdk_pixbuf_get_rowstride(image);
    const guchar* pixels = gdk_pixbuf_read_pixels(image);
    std::size_t count = 0;
    for (int y = 0; y < gdk_pixbuf_get_height(image); ++y) {
        for (int x = 0; x < gdk_pixbuf_get_width(image); ++x) {
            const guchar* p = pixels + y * stride + x * channels;
            if (p[0] == red && p[1] == green && p[2] == blue) ++count;
        }
    }
    g_object_unref(image);
    return count;
}

TEST_F(Drawing, WebGLCanvasAndCssAnimationsReachTheScreen) {
    run([&](TestShell& shell) {
        const auto main = open_main_loaded(shell, "/notes");
        ASSERT_TRUE(main);
        ASSERT_TRUE(wait_visible(shell, *main));
        const json drawn = json::parse(script(shell, *main, draw_panel));
        EXPECT_EQ(drawn.value("webgl", false), true) << drawn.dump();
        EXPECT_EQ(drawn.value("webgl_pixel", ""), "0,255,0,255");
        EXPECT_EQ(drawn.value("canvas_pixel", ""), "0,0,255,255");

        // The animation runs: the square's transform keeps changing.
        const std::string first = script(shell, *main, turning_transform);
        EXPECT_NE(first, "none");
        EXPECT_TRUE(wait_until([&] { return script(shell, *main, turning_transform) != first; }, 5s));

        // And both canvases are on the screen, whole.
        const auto png = artifact("drawing.png");
        const std::size_t canvas_area = 120 * 60;
        std::size_t green = 0, blue = 0;
        EXPECT_TRUE(wait_until(
            [&] {
                if (!shell.screenshot(main->id(), png)) return false;
                green = count_pixels(png, 0, 255, 0);
                blue = count_pixels(png, 0, 0, 255);
                return green >= canvas_area && blue >= canvas_area;
            },
            5s))
            << green << " green and " << blue << " blue pixels on the screen, of " << canvas_area << " each";
    });
}

}  // namespace
}  // namespace karvo::e2e
