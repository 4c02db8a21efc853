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
FormFields parse_form(std::string_view body);

}  // namespace karvo::devservice
