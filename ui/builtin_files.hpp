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
    // The tag of the language whose pages it is served to ("tr"); empty for every language. The
    // pages' texts (texts.js) come once per language under the one path.
    std::string_view language;
};

const std::vector<File>& files();

struct Content {
    std::string content_type;
    std::string bytes;
};
// The file at `path` as served to pages in the language with this tag ("en", "tr"), decompressed;
// nothing for a path not in the table for that language.
std::optional<Content> lookup(std::string_view path, std::string_view language);

}  // namespace karvo::builtin
