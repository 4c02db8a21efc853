/*
 * Looks a text up by its English wording in a linear scan of the table, and fills a text's
 * placeholders in one left-to-right pass; an unknown key or name comes back as written.
 */
#include "texts/catalogue.hpp"

#include <algorithm>

namespace karvo::texts {

std::string translate(std::span<const Entry> table, std::string_view key, Language language) {
    if (language == Language::English) return std::string(key);
    const auto found =
        std::find_if(table.begin(), table.end(), [&](const Entry& entry) { return entry.english == key; });
    if (found == table.end() || found->turkish.empty()) return std::string(key);
    return std::string(found->turkish);
}

std::string fill(std::string_view text, std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
    std::string out;
    while (!text.empty()) {
        const std::size_t open = text.find('{');
        if (open == std::string_view::npos) break;
        const std::size_t close = text.find('}', open);
        if (close == std::string_view::npos) break;
        const std::string_view name = text.substr(open + 1, close - open - 1);
        const auto value = std::find_if(values.begin(), values.end(), [&](const auto& v) { return v.first == name; });
        if (value == values.end()) {
            // Not a placeholder of ours: kept, and the search goes on after its "{".
            out.append(text.substr(0, open + 1));
            // Only the "{" is passed, not the text up to "}", so a placeholder further in is still
            // found: "{a{folder}" first gives the name "a{folder", then "folder".
            text.remove_prefix(open + 1);
            continue;
        }
        out.append(text.substr(0, open)).append(value->second);
        text.remove_prefix(close + 1);
    }
    // The rest holds no complete placeholder and may be empty.
    return out.append(text);
}

}  // namespace karvo::texts
