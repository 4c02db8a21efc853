/*
 * Turns language tags, taken in order of preference, into dictionary names in that same order,
 * each name listed once.
 */
#include "view/languages.hpp"

#include <algorithm>

namespace karvo::view {

std::vector<std::string> spelling_languages(const std::vector<std::string>& preferred) {
    std::vector<std::string> dictionaries;
    const auto add = [&](std::string name) {
        if (std::find(dictionaries.begin(), dictionaries.end(), name) == dictionaries.end())
            dictionaries.push_back(std::move(name));
    };
    for (std::string tag : preferred) {
        std::replace(tag.begin(), tag.end(), '-', '_');
        if (tag.find('_') != std::string::npos) {
            add(std::move(tag));
            continue;
        }
        // Only names added so far count: "en-GB" then "en" gives en_GB alone, while "en" then
        // "en-GB" gives en_US and en_GB.
        const bool named = std::any_of(dictionaries.begin(), dictionaries.end(),
                                       [&](const std::string& name) { return name.starts_with(tag + "_"); });
        if (named) continue;
        add(tag == "en" ? "en_US" : tag == "tr" ? "tr_TR" : tag);
    }
    if (dictionaries.empty()) dictionaries.emplace_back("en_US");
    return dictionaries;
}

}  // namespace karvo::view
