#include "builtin_files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace karvo::builtin {
namespace {

TEST(BuiltinFiles, EveryFileIsServedByteForByteWithItsType) {
    const std::pair<const char*, const char*> expected[] = {
        {"login.html", "text/html"},      {"login.js", "text/javascript"}, {"offline.html", "text/html"},
        {"stopped.html", "text/html"},    {"return.js", "text/javascript"}, {"i18n.js", "text/javascript"},
        {"app.css", "text/css"},
    };
    EXPECT_EQ(files().size(), std::size(expected));
    for (const auto& [name, type] : expected) {
        SCOPED_TRACE(name);
        std::ifstream in(std::string(KARVO_UI_DIR) + "/" + name, std::ios::binary);
        const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(source.empty());
        const auto served = lookup(std::string("/") + name);
        ASSERT_TRUE(served);
        EXPECT_EQ(served->content_type, type);
        EXPECT_EQ(served->bytes, source);
        const std::string path = std::string("/") + name;
        const auto& file = *std::find_if(files().begin(), files().end(), [&](const File& f) { return f.path == path; });
        EXPECT_LT(file.compressed.size(), source.size()) << "stored compressed";
    }
    for (const char* missing : {"/", "/login", "/ui/login.html", "login.html", "/LOGIN.HTML", "/login.html/"}) {
        SCOPED_TRACE(missing);
        EXPECT_FALSE(lookup(missing));
    }
}

}  // namespace
}  // namespace karvo::builtin
