/*
 * Looks through a directory for a renderD* entry that this process may read and write; a directory
 * that cannot be listed yields false, not an exception.
 */
#include "view/graphics.hpp"

#include <unistd.h>

namespace karvo::view {

bool has_render_node(const std::filesystem::path& dri) {
    std::error_code error;
    for (std::filesystem::directory_iterator entry(dri, error), end; !error && entry != end; entry.increment(error)) {
        if (!entry->path().filename().string().starts_with("renderD")) continue;
        if (::access(entry->path().c_str(), R_OK | W_OK) == 0) return true;
    }
    return false;
}

}  // namespace karvo::view
