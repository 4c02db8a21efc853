#pragma once

// The languages pages are asked for, following the desktop's own.

#include <string>
#include <vector>

namespace karvo::shell {

// Language tags ("tr-TR", "tr") in order of preference from the locale names the system lists
// for the user, most preferred first ("tr_TR.UTF-8", "tr_TR", "tr", "C"): names with a codeset or
// a modifier and the C and POSIX locales are skipped, "_" becomes "-", repeats go.
std::vector<std::string> preferred_languages(const std::vector<std::string>& locale_names);

}  // namespace karvo::shell
