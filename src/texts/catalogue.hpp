#pragma once

// The program's texts in its languages, from one catalogue (catalogue.json beside this file),
// which the build turns into the table below and into the built-in pages' script (texts.js). The
// key of a text is its English wording, as the code and the pages' markup write it.

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "texts/language.hpp"

namespace karvo::texts {

struct Entry {
    std::string_view english;  // the key
    std::string_view turkish;  // empty while the text has no Turkish wording
};

// Every text of the catalogue.
std::span<const Entry> catalogue();

// The text in the language: the key itself in English, and in Turkish when the table has no
// Turkish wording for it.
std::string translate(std::span<const Entry> table, std::string_view key, Language language);
inline std::string translate(std::string_view key, Language language) { return translate(catalogue(), key, language); }

// The text with each placeholder ("{folder}") replaced by its value. Only the text is searched,
// never a value put in, so a value that looks like a placeholder stays as it is; a placeholder
// without a value stays too.
std::string fill(std::string_view text, std::initializer_list<std::pair<std::string_view, std::string_view>> values);

}  // namespace karvo::texts
