#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace karvo::devservice {

using FormFields = std::map<std::string, std::string, std::less<>>;

// The fields of an application/x-www-form-urlencoded body: name=value pairs joined by '&', '+' for
// a space, %XX for any byte. A name given twice keeps its first value; a broken escape stays as
// written, the way browsers read one.
//
// cpp-httplib reads such bodies into a request's parameters too, but not as a browser sends them:
// its reading (0.11) cuts a value at a second '=', takes the value of a pair without a name for a
// name, trims spaces around names and values, and decodes "%u" escapes that no form sends.
FormFields parse_form(std::string_view body);

}  // namespace karvo::devservice
