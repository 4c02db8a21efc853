#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace karvo::builtin {

// A file of ui/, compiled into the program compressed with Brotli (RFC 7932) and served under
// the built-in origin at `path`.
struct File {
    std::string_view path;          // "/login.html"
    std::string_view content_type;  // from the file's extension
    std::span<const unsigned char> compressed;
};

const std::vector<File>& files();

struct Content {
    std::string content_type;
    std::string bytes;
};
// The file at `path`, decompressed; nothing for a path not in the table.
std::optional<Content> lookup(std::string_view path);

}  // namespace karvo::builtin
