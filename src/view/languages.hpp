#pragma once

// The spelling dictionaries of the desktop's languages.

#include <string>
#include <vector>

namespace karvo::view {

// The spelling dictionaries for the desktop's preferred language tags (texts::preferred_languages),
// by the names the system's dictionaries have ("tr_TR", "en_US"): a tag with a region gives that
// dictionary; a bare one a dictionary of its language not named yet ("en" the American, "tr" the
// Turkish one, any other its own name). Without any language, American English.
std::vector<std::string> spelling_languages(const std::vector<std::string>& preferred);

}  // namespace karvo::view
