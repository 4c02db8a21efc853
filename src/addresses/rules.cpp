/*
 * Builds the addresses of the program's built-in pages and classifies addresses as built-in, on
 * the service or for opening externally. The offline and stopped pages carry their way back in the
 * query: form_urlencode writes the service origin and path there, and form_values reads them when
 * such a page is recognised. A built-in address that cannot be built properly aborts the process,
 * so callers of the builders have no error to handle.
 */
#include "addresses/rules.hpp"

#include <cstdio>
#include <cstdlib>

#include "base/builtin_origin.hpp"

namespace karvo::addresses {
namespace {

// Being noreturn, it lets callers dereference their optional Url right after the check.
[[noreturn]] void fail(std::string_view what, std::string_view text) {
    std::fprintf(stderr, "karvo: internal error: %.*s: %.*s\n", static_cast<int>(what.size()), what.data(),
                 static_cast<int>(text.size()), text.data());
    std::abort();
}

}  // namespace

Url builtin_page_url(std::string_view file) {
    const std::string text = builtin_origin() + "/" + std::string(file);
    const auto url = Url::parse(text);
    // The file name must come back from parsing unchanged, so a name that the parser alters, or
    // that brings its own query or fragment, ends in fail.
    if (!url || !is_builtin_page(*url, file) || url->query() || url->fragment()) {
        fail("not a built-in page address", text);
    }
    return *url;
}

// Query and fragment are not looked at, so offline.html still matches with its parameters
// attached.
bool is_builtin_page(const Url& address, std::string_view file) {
    const std::string_view path = address.path();
    return is_builtin_origin(address) && path.starts_with('/') && path.substr(1) == file;
}

bool is_service_origin(const Url& address, std::string_view server) {
    const std::string origin = address.origin();
    // "null" is how an origin without a host is serialised; such addresses must not match even if
    // server holds that same text.
    return origin != "null" && origin == server;
}

bool opens_externally(const Url& address) {
    const std::string& scheme = address.scheme();
    return scheme == "http" || scheme == "https" || scheme == "mailto";
}

namespace {

// A built-in page that takes the window back to the service: "server" names the service origin,
// "path" the page on it.
Url return_page_url(std::string_view file, std::string_view server, std::string_view path) {
    // Encoding keeps an "&" or "=" inside a value from splitting the query: the path "/a b&c" is
    // written as "%2Fa+b%26c".
    const std::string text =
        builtin_page_url(file).str() + "?server=" + form_urlencode(server) + "&path=" + form_urlencode(path);
    const auto url = Url::parse(text);
    if (!url) fail("built-in page address does not parse", text);
    return *url;
}

// A path on the service that the page's Reload button can follow: "/" and more, but not "//" or
// "/\", which name another host, and nothing the engine would drop or turn into "/" on the way
// (control characters, a backslash). Every path the program itself writes is such a path.
bool is_service_path(std::string_view path) {
    if (!path.starts_with('/') || path.starts_with("//")) return false;
    for (const char c : path) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and be
        // refused as control characters.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || c == '\\') return false;
    }
    return true;
}

bool is_return_page_for(const Url& address, std::string_view file, std::string_view server) {
    if (!is_builtin_page(address, file) || !address.query()) return false;
    const auto servers = form_values(*address.query(), "server");
    const auto paths = form_values(*address.query(), "path");
    // Each name must occur exactly once; with a duplicate, this check and the page could pick
    // different values.
    return servers.size() == 1 && servers.front() == server && paths.size() == 1 && is_service_path(paths.front());
}

}  // namespace

Url offline_url(std::string_view server, const Url& failed) {
    return return_page_url("offline.html", server, failed.path());
}

bool is_offline_page_for(const Url& address, std::string_view server) {
    return is_return_page_for(address, "offline.html", server);
}

Url stopped_url(std::string_view server, const Url& at) {
    // A path from another origin means nothing on the service, so the way back is then its root.
    return return_page_url("stopped.html", server, is_service_origin(at, server) ? at.path() : "/");
}

// Carries "page" instead of "server" and "path", so is_stopped_page_for answers false for this
// address.
Url stopped_builtin_url(std::string_view file) {
    const std::string text = builtin_page_url("stopped.html").str() + "?page=" + form_urlencode(file);
    const auto url = Url::parse(text);
    if (!url) fail("built-in page address does not parse", text);
    return *url;
}

bool is_stopped_page_for(const Url& address, std::string_view server) {
    return is_return_page_for(address, "stopped.html", server);
}

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string form_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            // A "%" without two hex digits after it is kept as it stands: "%2F" gives 2 * 16 + 15
            // = 47, a slash, while "%2" and "%zz" stay unchanged.
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

// Returns the decoded values in query order, repeats included. For "a=1&a=2&b", key "a" gives "1"
// and "2", and key "b" gives one empty string; an absent key gives an empty vector.
std::vector<std::string> form_values(std::string_view query, std::string_view key) {
    std::vector<std::string> values;
    while (!query.empty()) {
        const auto end = query.find('&');
        const std::string_view pair = query.substr(0, end);
        query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
        if (pair.empty()) continue;
        const auto equals = pair.find('=');
        const std::string_view name = pair.substr(0, equals);
        const std::string_view value = equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
        // Decoding comes after the split, so an encoded "&" or "=" remains part of its name or
        // value.
        if (form_decode(name) == key) values.push_back(form_decode(value));
    }
    return values;
}

// application/x-www-form-urlencoded serialisation of one name or value, byte by byte.
std::string form_urlencode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (const char c : text) {
        // The value must be unsigned for the shift below to index hex within 0 to 15: 0xC3 becomes
        // "%C3".
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
            byte == '*' || byte == '-' || byte == '.' || byte == '_') {
            out += c;
        } else if (byte == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0x0f];
        }
    }
    return out;
}

}  // namespace karvo::addresses
