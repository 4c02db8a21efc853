#include "texts/language.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace karvo::texts {

std::string_view tag(Language language) { return language == Language::Turkish ? "tr" : "en"; }

Language language_of(const std::vector<std::string>& preferred) {
    const bool turkish = std::any_of(preferred.begin(), preferred.end(), [](const std::string& language) {
        const std::string_view primary = std::string_view(language).substr(0, language.find_first_of("-_"));
        return ascii_iequals(primary, "tr");
    });
    return turkish ? Language::Turkish : Language::English;
}

}  // namespace karvo::texts
