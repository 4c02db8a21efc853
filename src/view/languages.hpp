#pragma once

// The languages pages are asked for, following the desktop's own.

#include <string>
#include <vector>

namespace karvo::view {

// Language tags ("tr-TR", "tr") in order of preference from the locale names the system lists
// for the user, most preferred first ("tr_TR.UTF-8", "tr_TR", "tr", "C"): names with a codeset or
// a modifier and the C and POSIX locales are skipped, "_" becomes "-", repeats go.
std::vector<std::string> preferred_languages(const std::vector<std::string>& locale_names);

// The spelling dictionaries for those languages, by the names the system's dictionaries have
// ("tr_TR", "en_US"): a tag with a region gives that dictionary; a bare one a dictionary of its
// language not named yet ("en" the American, "tr" the Turkish one, any other its own name).
// Without any language, American English.
std::vector<std::string> spelling_languages(const std::vector<std::string>& preferred);

}  // namespace karvo::view
