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

// Turkish when any of the tags names Turkish, wherever it stands: a user who reads Turkish at all
// reads the program's few words in it. A tag names Turkish when its primary subtag is "tr" in any
// case ("tr", "TR", "tr-TR"; not "trv"). Else English.
Language language_of(const std::vector<std::string>& preferred);

}  // namespace karvo::texts
