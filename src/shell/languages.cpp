/*
 * Builds the tag list in one pass, so the system's order of preference carries over.
 */
#include "shell/languages.hpp"

#include <algorithm>

namespace karvo::shell {

std::vector<std::string> preferred_languages(const std::vector<std::string>& locale_names) {
    std::vector<std::string> languages;
    for (std::string name : locale_names) {
        if (name.empty() || name == "C" || name == "POSIX" || name.find_first_of(".@") != std::string::npos) continue;
        std::replace(name.begin(), name.end(), '_', '-');
        // Compared after the replacement, so "tr_TR" and "tr-TR" count as one; the earlier place
        // wins.
        if (std::find(languages.begin(), languages.end(), name) == languages.end())
            languages.push_back(std::move(name));
    }
    return languages;
}

}  // namespace karvo::shell
