#pragma once

// The language the program speaks in its own words (the built-in pages, the download and find
// bars, the context menu, the sign-in commands' texts), decided once from the desktop's preferred
// languages.

#include <string>
#include <string_view>
#include <vector>

namespace karvo::texts {

enum class Language { English, Turkish };

// The language's tag for pages ("en", "tr").
std::string_view tag(Language language);

// Language tags ("tr-TR", "tr") in order of preference from the locale names the system lists
// for the user, most preferred first ("tr_TR.UTF-8", "tr_TR", "tr", "C"): names with a codeset or
// a modifier and the C and POSIX locales are skipped, "_" becomes "-", repeats go.
std::vector<std::string> preferred_languages(const std::vector<std::string>& locale_names);

// Turkish when any of the tags names Turkish, wherever it stands: a user who reads Turkish at all
// reads the program's few words in it. A tag names Turkish when its primary subtag is "tr" in any
// case ("tr", "TR", "tr-TR"; not "trv"). Else English.
Language language_of(const std::vector<std::string>& preferred);

}  // namespace karvo::texts
