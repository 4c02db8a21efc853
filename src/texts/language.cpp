/*
 * Turns the system's locale names into language tags, keeping their order, and picks the program's
 * language from such tags.
 */
#include "texts/language.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace karvo::texts {

std::string_view tag(Language language) { return language == Language::Turkish ? "tr" : "en"; }

std::vector<std::string> preferred_languages(const std::vector<std::string>& locale_names) {
    std::vector<std::string> languages;
    for (std::string name : locale_names) {
        if (name.empty() || name == "C" || name == "POSIX" || name.find_first_of(".@") != std::string::npos) continue;
        // Done before the search for repeats, so that "tr_TR" and "tr-TR" count as one tag.
        std::replace(name.begin(), name.end(), '_', '-');
        if (std::find(languages.begin(), languages.end(), name) == languages.end())
            languages.push_back(std::move(name));
    }
    return languages;
}

Language language_of(const std::vector<std::string>& preferred) {
    const bool turkish = std::any_of(preferred.begin(), preferred.end(), [](const std::string& language) {
        // Without a separator the position is npos and substr takes the whole tag, so "trv" is
        // compared in full and does not match.
        const std::string_view primary = std::string_view(language).substr(0, language.find_first_of("-_"));
        return ascii_iequals(primary, "tr");
    });
    return turkish ? Language::Turkish : Language::English;
}

}  // namespace karvo::texts
