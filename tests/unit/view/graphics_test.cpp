/*
 * Fills a temporary folder with plain files and links that stand for device nodes, then asks
 * has_render_node whether one of them is a render node that can be opened. A card0 alone is not
 * enough, and neither is a name whose link leads nowhere.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "view/graphics.hpp"

namespace karvo::view {
namespace {

namespace fs = std::filesystem;

TEST(RenderNode, OnlyAnOpenableRenderNodeCounts) {
    struct Case {
        const char* what;
        std::vector<std::string> files;     // made as empty files
        std::vector<std::string> dangling;  // made as links to nothing
        bool expected;
    };
    const Case cases[] = {
        {"an empty folder", {}, {}, false},
        {"a display node only", {"card0"}, {}, false},
        {"a render node beside it", {"card0", "renderD128"}, {}, true},
        {"a render node that leads nowhere", {"card0"}, {"renderD128"}, false},
        {"a second render node that works", {"renderD129"}, {"renderD128"}, true},
    };
    const fs::path root = fs::temp_directory_path() / ("karvo-dri-" + std::to_string(::getpid()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A node left from the case before would count in this one, so each starts from an empty
        // folder.
        fs::remove_all(root);
        fs::create_directories(root);
        for (const auto& name : c.files) std::ofstream(root / name).put('\0');
        // "gone" is never made, so the name shows in the folder but opening it fails.
        for (const auto& name : c.dangling) fs::create_symlink(root / "gone", root / name);
        EXPECT_EQ(has_render_node(root), c.expected);
    }
    fs::remove_all(root);
    EXPECT_FALSE(has_render_node(root)) << "no such folder";
}

}  // namespace
}  // namespace karvo::view
