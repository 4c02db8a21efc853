#pragma once

#include <span>
#include <string_view>
#include <vector>

namespace karvo::builtin {

// A file of ui/, compiled into the program and served under the built-in origin at `path`.
struct File {
    std::string_view path;          // "/login.html"
    std::string_view content_type;  // from the file's extension
    std::span<const unsigned char> bytes;
};

const std::vector<File>& files();

}  // namespace karvo::builtin
