#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/builtin_origin.hpp"
#include "base/url.hpp"

// The address rules that tell the built-in pages, the service and everything else apart. Every
// rule takes an address parsed once by `Url` and compares its parsed fields; none of them looks
// at string prefixes, and none of them fails.
//
// The built-in origin is the shell's built-in scheme and host with no port ("app://localhost",
// `karvo::is_builtin_origin`).
namespace karvo::addresses {

// The address of the built-in page `file`: the built-in origin, "/" and the file name, with no
// query or fragment ("login.html" gives "app://localhost/login.html"). The name is the
// program's own; one that does not give such an address stops the program.
Url builtin_page_url(std::string_view file);

// True when the address is on the built-in origin and its path is "/" followed by `file`, byte
// for byte. Query and fragment are not looked at; "/sub/login.html" and "/login.html/" are not
// "login.html".
bool is_builtin_page(const Url& address, std::string_view file);

// True when the address's serialised origin equals `server` byte for byte. `server` is the
// service origin as the program keeps it: scheme "://" host, then ":" and the port only when it
// is not the scheme's default; no path, no trailing "/". Addresses with an opaque origin
// ("about:", "data:", "mailto:", "file:") never match, whatever `server` says.
bool is_service_origin(const Url& address, std::string_view server);

// True when the address may be handed to the system: its scheme is "http", "https" or "mailto".
bool opens_externally(const Url& address);

// The address of the built-in page "offline.html" for a failed load of `failed`, with the query
// "server=" `server` "&path=" the failed address's path (its query and fragment dropped), both
// values written by `form_urlencode`.
Url offline_url(std::string_view server, const Url& failed);

// True when the address is the offline page (`is_builtin_page` with "offline.html") and its query
// names `server` as the one service it is about: exactly one "server" value, which decodes to
// `server` byte for byte, and exactly one "path" value, which decodes to a path on that service
// (beginning with "/", not with "//", with no backslash or control character). The page names
// that host as unreachable and returns to that path on it, so an offline page about any other
// address, or one whose Reload could lead elsewhere, is not one the program would show.
bool is_offline_page_for(const Url& address, std::string_view server);

// The address of the built-in page "stopped.html", which the main window and pop-ups show when
// their page stopped unexpectedly, with the query "server=" `server` "&path=" the path of the
// service page its Reload button loads: `at`'s own when `at` is on the service, "/" otherwise.
Url stopped_url(std::string_view server, const Url& at);
// The same page for a window of built-in pages: its Reload button loads the built-in page `file`.
// Query "page=" `file`.
Url stopped_builtin_url(std::string_view file);
// True when the address is the page "stopped.html" about `server`, in the way
// `is_offline_page_for` reads the offline page.
bool is_stopped_page_for(const Url& address, std::string_view server);

// The values of `key` in a query in the application/x-www-form-urlencoded serialisation, in
// order, decoded ("+" is a space, "%" and two hex digits a byte; any other "%" stays as it is).
std::vector<std::string> form_values(std::string_view query, std::string_view key);

// `text` in the application/x-www-form-urlencoded serialisation: ASCII letters, digits and
// "*-._" as they are, a space as "+", every other byte as "%" and two upper-case hex digits.
// Percent signs are encoded like any other byte, so "%20" becomes "%2520".
std::string form_urlencode(std::string_view text);

}  // namespace karvo::addresses
