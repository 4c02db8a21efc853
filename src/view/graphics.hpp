#pragma once

// What the machine offers for drawing pages.

#include <filesystem>

namespace karvo::view {

// Whether a GPU render node (renderD*) in `dri` can be opened for reading and writing. Without
// one, the engine's accelerated compositing draws through a software GL driver: the same pixels
// as painting without it, at about 70 MiB more memory in the web process and a slower start.
bool has_render_node(const std::filesystem::path& dri = "/dev/dri");

}  // namespace karvo::view
